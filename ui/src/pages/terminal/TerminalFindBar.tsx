// The find bar of a terminal page: searches the active shell's screen and scrollback.
import type { SearchAddon } from "@xterm/addon-search";
import { forwardRef, useEffect, useImperativeHandle, useRef, useState } from "react";
import { Icon } from "../../frame/icons";
import { findDecorations } from "./terminal_logic";

export interface FindBarHandle {
  step(direction: 1 | -1): void;
}

interface Props {
  initialText?: string;
  search: () => SearchAddon | undefined;
  activeKey: number;
  lowered: boolean;
  onClose: () => void;
}

export const TerminalFindBar = forwardRef<FindBarHandle, Props>(function TerminalFindBar(props, ref) {
  const [text, setText] = useState(props.initialText ?? "");
  const [matchCase, setMatchCase] = useState(false);
  const [count, setCount] = useState<{ index: number; total: number } | null>(null);
  const input = useRef<HTMLInputElement>(null);

  const run = (direction: 1 | -1, incremental: boolean) => {
    const addon = props.search();
    if (!addon) return;
    if (text === "") {
      addon.clearDecorations();
      setCount(null);
      return;
    }
    const options = { caseSensitive: matchCase, incremental, decorations: findDecorations };
    if (direction === 1) addon.findNext(text, options);
    else addon.findPrevious(text, options);
  };

  useImperativeHandle(ref, () => ({ step: (direction) => run(direction, false) }));

  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, [props.activeKey]);

  useEffect(() => {
    const addon = props.search();
    if (!addon) return;
    const results = addon.onDidChangeResults(({ resultIndex, resultCount }) => setCount({ index: resultIndex, total: resultCount }));
    return () => results.dispose();
  }, [props.activeKey, props.search]);

  useEffect(() => run(1, true), [text, matchCase]);

  const close = () => {
    props.search()?.clearDecorations();
    props.onClose();
  };

  return (
    <div className="terminal-find" style={{ top: props.lowered ? 38 : 8 }}>
      <Icon name="search" size={13} />
      <input
        ref={input}
        placeholder="Find"
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" || e.key === "F3") {
            e.preventDefault();
            run(e.shiftKey ? -1 : 1, false);
          } else if (e.key === "Escape") {
            e.stopPropagation();
            close();
          }
        }}
      />
      <span className="terminal-find-count">
        {text === "" || !count ? "" : count.total === 0 ? "No matches" : `${count.index + 1} of ${count.total}`}
      </span>
      <button className={`icon-button ${matchCase ? "toggled" : ""}`} title="Match case" aria-label="Match case" onClick={() => setMatchCase((m) => !m)}>
        Aa
      </button>
      <button className="icon-button" title="Previous match (⇧Enter)" aria-label="Previous match (⇧Enter)" onClick={() => run(-1, false)}>
        <Icon name="chevronDown" size={13} className="flip" />
      </button>
      <button className="icon-button" title="Next match (Enter)" aria-label="Next match (Enter)" onClick={() => run(1, false)}>
        <Icon name="chevronDown" size={13} />
      </button>
      <button className="icon-button" title="Close (Esc)" aria-label="Close (Esc)" onClick={close}>
        <Icon name="close" size={13} />
      </button>
    </div>
  );
});
