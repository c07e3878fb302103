// The assistant dialog: one conversation about one server per opening. Questions go to the model
// service through the back end; a suggested command reaches the server only when the user runs
// it and confirms, as an ordinary task.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from "react";
import { aiApi, type AiAnswer, type AiCommand } from "../../api/ai";
import { settingsApi } from "../../api/settings";
import { tasksApi } from "../../api/tasks";
import { shellApi } from "../../api/app";
import { errorText, toast } from "../../ipc";
import { ConfirmModal, ErrorBox, Modal } from "../../frame/dialogs";
import { Icon, Spinner } from "../../frame/icons";
import type { AssistantRequest } from "../../state/assistant";
import { openSettings, settingsStore } from "../../state/settings";
import { useStore } from "../../state/store";
import { showTask } from "../../state/tasks";
import { serverOf, viewStore } from "../../state/view";
import { attachmentLines, cutAttachment, needsSudo, textToSend, type Attachment } from "./assistant_rules";
import { Markdown } from "./Markdown";
import "./assistant.css";

type Entry =
  | { kind: "user"; text: string; tag?: string }
  | { kind: "answer"; answer: AiAnswer }
  | { kind: "error"; message: string };

type KeyState = "unknown" | "present" | "missing";

export const suggestions = [
  "Why is this server slow?",
  "What is using the most disk space?",
  "Is anything failing right now?",
  "How do I check who is logged in?",
];

function newConversationId(): string {
  return crypto.randomUUID();
}

function CommandCard({ command, onRun }: { command: AiCommand; onRun: () => void }) {
  const copy = () => {
    shellApi.copyText(command.command).then(
      () => toast("Command copied", "info"),
      (e) => toast(errorText(e), "error"),
    );
  };
  return (
    <div className="ai-command">
      <div className="ai-command-head">
        <span>{command.purpose}</span>
        {command.changesSystem ? (
          <span className="ai-badge ai-badge-warning">Changes the server</span>
        ) : (
          <span className="ai-badge ai-badge-success">Read-only</span>
        )}
      </div>
      <pre className="ai-command-text selectable">{command.command}</pre>
      <div className="ai-command-actions">
        <button className="button small" onClick={copy}>
          <Icon name="copy" size={12} /> Copy
        </button>
        <button className="button small" onClick={onRun}>
          <Icon name="run" size={12} /> Run on server
        </button>
      </div>
    </div>
  );
}

export function AssistantDialog({ request, onClose }: { request: AssistantRequest; onClose: () => void }) {
  const server = serverOf(useStore(viewStore), request.serverId);
  const { pane } = useStore(settingsStore);
  const [conversationId] = useState(newConversationId);
  const [entries, setEntries] = useState<Entry[]>([]);
  const [input, setInput] = useState(request.question ?? "");
  const [attachment, setAttachment] = useState<Attachment | null>(() =>
    request.attachment !== undefined ? { title: request.attachmentTitle || "Attachment", text: cutAttachment(request.attachment) } : null,
  );
  const [busy, setBusy] = useState(false);
  const [key, setKey] = useState<KeyState>("unknown");
  const [model, setModel] = useState("");
  const [confirming, setConfirming] = useState<AiCommand | null>(null);
  const live = useRef(true);
  const busyRef = useRef(false);
  const attachmentRef = useRef(attachment);
  attachmentRef.current = attachment;
  const started = useRef<Promise<unknown>>(Promise.resolve());
  const end = useRef<HTMLDivElement>(null);

  const readKey = useCallback(() => {
    settingsApi.aiKeySaved().then(
      (saved) => live.current && setKey(saved ? "present" : "missing"),
      () => {},
    );
  }, []);

  const send = useCallback(
    async (raw: string) => {
      const question = raw.trim();
      if (!question || busyRef.current) return;
      const attached = attachmentRef.current;
      busyRef.current = true;
      setBusy(true);
      setEntries((list) => [...list, { kind: "user", text: question, tag: attached?.title }]);
      setInput("");
      setAttachment(null);
      attachmentRef.current = null;
      await started.current;
      try {
        const answer = await aiApi.ask(conversationId, textToSend(question, attached));
        if (live.current) setEntries((list) => [...list, { kind: "answer", answer }]);
      } catch (e) {
        if (live.current) {
          setEntries((list) => [...list, { kind: "error", message: errorText(e) }]);
          readKey();
        }
      } finally {
        busyRef.current = false;
        if (live.current) setBusy(false);
      }
    },
    [conversationId, readKey],
  );

  useEffect(() => {
    live.current = true;
    aiApi.model().then(
      (name) => live.current && setModel(name),
      () => {},
    );
    const start = aiApi.start(conversationId, request.serverId);
    started.current = start.catch(() => {});
    start.then(
      async () => {
        const saved = await settingsApi.aiKeySaved();
        if (!live.current) return;
        setKey(saved ? "present" : "missing");
        if (saved && request.autoSend && request.question) void send(request.question);
      },
      () => {},
    );
    return () => {
      live.current = false;
      aiApi.end(conversationId).catch(() => {});
    };
  }, [conversationId, request, send]);

  // A key saved in Settings enables the dialog as soon as Settings closes.
  useEffect(() => {
    if (pane === null) readKey();
  }, [pane, readKey]);

  useEffect(() => {
    end.current?.scrollIntoView?.({ behavior: "smooth", block: "end" });
  }, [entries.length, busy]);

  const ready = key === "present" && !busy;
  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== "Enter" || e.shiftKey || e.nativeEvent.isComposing) return;
    e.preventDefault();
    if (ready) void send(input);
  };

  const run = (command: AiCommand) => {
    tasksApi.run(request.serverId, command.purpose || "Ask AI command", "ai", command.command, needsSudo(command.command)).then(
      (id) => showTask(id),
      (e) => toast(errorText(e), "error"),
    );
  };

  const serverName = server?.name ?? "";
  return (
    <Modal
      title={server ? `Ask AI · ${server.name}` : "Ask AI"}
      description={model ? `Claude (${model}) · commands run only when you click Run` : undefined}
      width={720}
      onClose={onClose}
      className="ai-dialog"
    >
      {key === "missing" && (
        <div className="info-box ai-key-notice">
          <span>Ask AI uses your own Anthropic API key. Add it in Settings → AI; it's kept in the system keychain.</span>
          <button className="button small primary" onClick={() => openSettings("ai")}>
            Add API key
          </button>
        </div>
      )}
      <div className="ai-entries">
        {entries.length === 0 && (
          <div className="ai-empty">
            <p className="muted">Ask about {server ? server.name : "this server"}: what's wrong, what something means, or how to do a task.</p>
            <div className="ai-suggestions">
              {suggestions.map((text) => (
                <button key={text} className="button small" disabled={!ready} onClick={() => void send(text)}>
                  {text}
                </button>
              ))}
            </div>
          </div>
        )}
        {entries.map((entry, i) =>
          entry.kind === "user" ? (
            <div key={i} className="ai-user">
              <div className="ai-user-text selectable">{entry.text}</div>
              {entry.tag && <span className="tag">{entry.tag}</span>}
            </div>
          ) : entry.kind === "answer" ? (
            <div key={i} className="ai-answer">
              <Markdown text={entry.answer.explanation} />
              {entry.answer.commands.map((command, j) => (
                <CommandCard key={j} command={command} onRun={() => setConfirming(command)} />
              ))}
            </div>
          ) : (
            <ErrorBox key={i}>{entry.message}</ErrorBox>
          ),
        )}
        {busy && (
          <div className="ai-thinking muted">
            <Spinner size={14} /> Thinking…
          </div>
        )}
        <div ref={end} />
      </div>
      {attachment && (
        <div className="ai-attachment">
          <Icon name="files" size={12} />
          <span>
            {attachment.title} · {attachmentLines(attachment.text)} lines attached
          </span>
          <button className="icon-button" title="Remove the attachment" aria-label="Remove the attachment" onClick={() => setAttachment(null)}>
            <Icon name="close" size={12} />
          </button>
        </div>
      )}
      <div className="ai-input">
        <textarea
          rows={2}
          autoFocus
          value={input}
          placeholder={key === "missing" ? "Add an API key first" : "Ask a question… (Enter to send, Shift+Enter for a new line)"}
          onChange={(e) => setInput(e.target.value)}
          onKeyDown={onKeyDown}
        />
        <button className="button primary" disabled={!ready || input.trim() === ""} onClick={() => void send(input)}>
          <Icon name="assistant" size={13} /> Ask
        </button>
      </div>
      {confirming && (
        <ConfirmModal
          title={confirming.changesSystem ? `Run a command that changes ${serverName}?` : `Run this command on ${serverName}?`}
          message={
            <>
              <code className="ai-confirm-command">{confirming.command}</code>
              <br />
              {confirming.purpose}. Suggested by Claude — check it before running. Output appears in the task drawer.
            </>
          }
          confirmLabel="Run"
          danger={confirming.changesSystem}
          onConfirm={() => run(confirming)}
          onClose={() => setConfirming(null)}
        />
      )}
    </Modal>
  );
}
