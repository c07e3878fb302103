// The Web server page: the detection of the server's web servers, its tabs (engines, sites,
// logs) and the dialogs they share.
import { useCallback, useEffect, useRef, useState } from "react";
import type { Server } from "../../api/servers";
import { webApi, type ApplyResult, type DetectReply, type ListedSite, type WebEngine } from "../../api/webservers";
import { ConfirmModal, ErrorBox, Modal } from "../../frame/dialogs";
import { Icon, Spinner } from "../../frame/icons";
import { errorText, toast } from "../../ipc";
import { useBusyKeys } from "../../state/busy_keys";
import { useNewestOnly } from "../../state/newest_only";
import { viewStore } from "../../state/view";
import { AddSiteDialog } from "./AddSiteDialog";
import { ConfigEditor } from "./ConfigEditor";
import { EnginesPanel } from "./EnginesPanel";
import { HttpsDialog } from "./HttpsDialog";
import { LogsTab } from "./LogsTab";
import { SitesTab } from "./SitesTab";
import type { OutputRequest, WebPageContext } from "./web_context";
import { finishOf, type Question } from "./web_view";
import "./web.css";

type Tab = "servers" | "sites" | "logs";
const TABS: [Tab, string][] = [
  ["servers", "Servers"],
  ["sites", "Sites"],
  ["logs", "Logs"],
];

function firstTab(hint: string | null): Tab {
  return hint === "sites" || hint === "logs" ? hint : "servers";
}

export function OutputDialog({ request, onClose }: { request: OutputRequest; onClose: () => void }) {
  return (
    <Modal
      title={request.title}
      width={720}
      onClose={onClose}
      footer={
        <>
          <button
            className="button"
            onClick={() => {
              void navigator.clipboard?.writeText(request.text);
              toast("Output copied", "ok");
            }}
          >
            Copy output
          </button>
          <button className="button primary" onClick={onClose}>
            Close
          </button>
        </>
      }
    >
      {request.ok ? <div className="success-box">{request.summary}</div> : <ErrorBox>{request.summary}</ErrorBox>}
      <pre className="web-output selectable">{request.text}</pre>
    </Modal>
  );
}

interface EditRequest {
  title: string;
  path: string;
  engine: WebEngine;
}

export function WebServersPage({ server }: { server: Server }) {
  const id = server.id;
  const [reply, setReply] = useState<DetectReply | null>(null);
  const [canSudo, setCanSudo] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [tab, setTab] = useState<Tab>(() => firstTab(viewStore.get().devTab));
  const [filter, setFilter] = useState<WebEngine | null>(null);
  const [logSource, setLogSource] = useState<string | null>(null);
  const [version, setVersion] = useState(0);
  const [question, setQuestion] = useState<{ question: Question; action: () => void } | null>(null);
  const [output, setOutput] = useState<OutputRequest | null>(null);
  const [editing, setEditing] = useState<EditRequest | null>(null);
  const [adding, setAdding] = useState<{ engine: WebEngine | null } | null>(null);
  const [securing, setSecuring] = useState<ListedSite | null>(null);
  const engineKeys = useBusyKeys();
  const newest = useNewestOnly();
  const running = useRef(false);
  const deepAsked = useRef(false);

  const detect = useCallback(
    (deep: boolean): Promise<void> => {
      if (running.current && !deep) return Promise.resolve();
      if (deep) deepAsked.current = true;
      running.current = true;
      setBusy(true);
      const current = newest();
      return webApi.detect(id, deep).then(
        (answer) => {
          if (!current()) return;
          setReply(answer);
          setCanSudo(answer.canSudo);
          setError(null);
        },
        (reason) => {
          if (current()) setError(errorText(reason));
        },
      ).finally(() => {
        if (!current()) return;
        running.current = false;
        setBusy(false);
        setVersion((v) => v + 1);
      });
    },
    [id, newest],
  );

  useEffect(() => {
    // A quick look first, then the deep one (tests, updates) unless a refresh already asked.
    void detect(false).then(() => {
      if (!deepAsked.current) void detect(true);
    });
  }, [detect]);

  const refresh = useCallback(() => void detect(true), [detect]);

  const finish = useCallback(
    (result: ApplyResult, title: string, message: string) => {
      const shown = finishOf(result, title, message);
      if (shown.ok) toast(shown.notice, "ok");
      else setOutput({ title: shown.title, ok: false, summary: shown.summary, text: shown.text });
      refresh();
    },
    [refresh],
  );

  const detection = reply?.info ?? null;
  const ctx: WebPageContext | null = detection && {
    server,
    detection,
    canSudo,
    version,
    confirm: (q, action) => setQuestion({ question: q, action }),
    output: setOutput,
    refresh,
    editFile: (title, path, engine) => setEditing({ title, path, engine }),
    showSites: (engine) => {
      setFilter(engine);
      setTab("sites");
    },
    showLogs: (source) => {
      setLogSource(source);
      setTab("logs");
    },
    addSite: (engine) => setAdding({ engine }),
    https: setSecuring,
    finish,
  };

  return (
    <div className="page web-page">
      <div className="page-head row">
        <h1>Web server</h1>
        {!canSudo && (
          <span className="web-badge warn" title="This login has no administrative rights (or no sudo password is saved). Changes will fail.">
            no sudo
          </span>
        )}
        <div className="segmented" role="tablist" aria-label="Web server sections">
          {TABS.map(([value, title]) => (
            <button key={value} role="tab" aria-selected={tab === value} className={tab === value ? "on" : ""} onClick={() => setTab(value)}>
              {title}
            </button>
          ))}
        </div>
        <span className="spacer" />
        <button className="icon-button" title="Refresh, re-test configurations and check for updates" aria-label="Refresh" onClick={refresh}>
          {busy ? <Spinner /> : <Icon name="refresh" />}
        </button>
      </div>
      <div className="page-body">
        {error !== null && <ErrorBox>{error}</ErrorBox>}
        {!ctx && error === null && (
          <div className="empty-state">
            <Spinner size={20} />
            <p className="muted">Detecting web servers…</p>
          </div>
        )}
        {ctx && tab === "servers" && <EnginesPanel ctx={ctx} keys={engineKeys} />}
        {ctx && tab === "sites" && <SitesTab ctx={ctx} filter={filter} setFilter={setFilter} />}
        {ctx && tab === "logs" && <LogsTab ctx={ctx} source={logSource} setSource={setLogSource} />}
      </div>
      {question && (
        <ConfirmModal
          title={question.question.title}
          message={question.question.message}
          confirmLabel={question.question.confirmLabel}
          danger={question.question.danger}
          onConfirm={() => {
            const run = question.action;
            setQuestion(null);
            run();
          }}
          onClose={() => setQuestion(null)}
        />
      )}
      {output && <OutputDialog request={output} onClose={() => setOutput(null)} />}
      {editing && ctx && (
        <ConfigEditor
          ctx={ctx}
          title={editing.title}
          path={editing.path}
          engine={editing.engine}
          onClose={() => setEditing(null)}
        />
      )}
      {securing && ctx && <HttpsDialog ctx={ctx} site={securing} onClose={() => setSecuring(null)} />}
      {adding && ctx && (
        <AddSiteDialog
          ctx={ctx}
          engine={adding.engine}
          onCreated={() => {
            setAdding(null);
            setTab("sites");
            refresh();
          }}
          onClose={() => setAdding(null)}
        />
      )}
    </div>
  );
}
