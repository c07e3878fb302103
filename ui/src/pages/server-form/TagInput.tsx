// Chips of the chosen tags with an input that splits what is typed into more.
import { useRef, useState } from "react";
import { Icon } from "../../frame/icons";
import { useStore } from "../../state/store";
import { viewStore } from "../../state/view";
import { addTags, tagSuggestions } from "./form_rules";

export function TagInput({ tags, onChange }: { tags: string[]; onChange: (tags: string[]) => void }) {
  const { servers } = useStore(viewStore);
  const [input, setInput] = useState("");
  const field = useRef<HTMLInputElement>(null);
  const add = (text: string) => {
    onChange(addTags(tags, text));
    setInput("");
  };
  return (
    <div>
      <div className="tag-box" onClick={() => field.current?.focus()}>
        {tags.map((t) => (
          <span key={t} className="tag">
            #{t}
            <button type="button" aria-label={`Remove ${t}`} onClick={() => onChange(tags.filter((x) => x !== t))}>
              <Icon name="close" size={10} />
            </button>
          </span>
        ))}
        <input
          ref={field}
          value={input}
          placeholder={tags.length ? "" : "Add a tag, e.g. nginx or eu-west"}
          onChange={(e) => (/[\s,]$/.test(e.target.value) ? add(e.target.value) : setInput(e.target.value))}
          onKeyDown={(e) => {
            if (e.key === "Enter" && input.trim()) {
              e.preventDefault();
              add(input);
            } else if (e.key === "Backspace" && input === "" && tags.length) {
              onChange(tags.slice(0, -1));
            }
          }}
          onBlur={() => input.trim() && add(input)}
        />
      </div>
      <div className="tag-suggestions">
        {tagSuggestions(servers, tags, input).map((t) => (
          <button key={t} type="button" className="chip small" onClick={() => add(t)}>
            + {t}
          </button>
        ))}
      </div>
    </div>
  );
}
