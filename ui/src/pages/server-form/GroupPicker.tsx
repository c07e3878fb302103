// Picks the server's group from the known ones, or names a new one.
import { useState } from "react";
import { Icon } from "../../frame/icons";
import { Menu } from "../../frame/menu";
import { groupIcon, sameGroup } from "../../state/server_facts";
import { useStore } from "../../state/store";
import { viewStore } from "../../state/view";
import { groupOptions, resolveNewGroup } from "./form_rules";

export function GroupPicker({ value, onChange }: { value: string; onChange: (group: string) => void }) {
  const { servers } = useStore(viewStore);
  const [adding, setAdding] = useState(false);
  const [input, setInput] = useState("");
  const options = groupOptions(servers, value);
  const finish = () => {
    const group = resolveNewGroup(options, input);
    if (!group) return;
    onChange(group);
    setAdding(false);
    setInput("");
  };
  if (adding)
    return (
      <div className="row">
        <input
          autoFocus
          className="input grow"
          value={input}
          placeholder="Name of the new group"
          onChange={(e) => setInput(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              finish();
            } else if (e.key === "Escape") {
              e.stopPropagation();
              e.nativeEvent.stopImmediatePropagation();
              setAdding(false);
              setInput("");
            }
          }}
        />
        <button className="button primary" disabled={!input.trim()} onClick={finish}>
          Add
        </button>
        <button className="button" onClick={() => (setAdding(false), setInput(""))}>
          Cancel
        </button>
      </div>
    );
  return (
    <Menu
      align="left"
      button={(toggle) => (
        <button className="button picker" type="button" onClick={toggle}>
          <Icon name={groupIcon(value)} size={14} />
          <span className="grow">{value || "Choose a group"}</span>
          <Icon name="chevronDown" size={12} />
        </button>
      )}
      items={[
        ...options.map((o) => ({
          label: (
            <>
              <Icon name={groupIcon(o)} size={14} />
              <span className="grow">{o}</span>
              {sameGroup(o, value) && <Icon name="check" size={14} />}
            </>
          ),
          onSelect: () => onChange(o),
        })),
        { label: "New group…", onSelect: () => setAdding(true), separatorBefore: true },
      ]}
    />
  );
}
