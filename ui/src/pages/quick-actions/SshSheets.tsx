// The SSH login rules and SSH port sheets: a form, then the flow's steps as the back end reports
// them, and its outcome.
import { useEffect, useState } from "react";
import { quickApi, type FlowResult, type FlowStep, type QuickStepsEvent } from "../../api/quick";
import { ErrorBox, InfoBox, Modal } from "../../frame/dialogs";
import { Icon, Spinner } from "../../frame/icons";
import { errorText, listen } from "../../ipc";
import { loadServers } from "../../state/navigation";
import { AdminNote } from "./sheet_parts";
import type { QuickPage } from "./quick_page";
import { loginGuard, portEntryValid } from "./ssh_view";

// The steps of the newest "quick-steps" event of this server and op, while the sheet is open.
function useFlowSteps(serverId: string, op: string): [FlowStep[] | null, () => void] {
  const [steps, setSteps] = useState<FlowStep[] | null>(null);
  useEffect(() => {
    const off = listen<QuickStepsEvent>("quick-steps", (e) => {
      if (e.payload.serverId === serverId && e.payload.op === op) setSteps(e.payload.steps);
    });
    return () => void off.then((stop) => stop());
  }, [serverId, op]);
  return [steps, () => setSteps(null)];
}

export function FlowStepsView({ steps }: { steps: FlowStep[] }) {
  return (
    <ol className="qa-steps">
      {steps.map((step, i) => (
        <li key={i} className={`qa-step ${step.state}`}>
          {step.state === "done" ? (
            <Icon name="checkCircle" className="success-text" />
          ) : step.state === "failed" ? (
            <Icon name="cross" className="danger-text" />
          ) : step.state === "running" ? (
            <span className="accent-text">
              <Spinner />
            </span>
          ) : step.state === "skipped" ? (
            <Icon name="arrowRight" className="muted" />
          ) : (
            <Icon name="clock" className="muted" />
          )}
          <div>
            <div>
              {i + 1}. {step.title}
            </div>
            {step.detail && <div className={step.state === "failed" ? "danger-text small" : "muted small"}>{step.detail}</div>}
          </div>
        </li>
      ))}
    </ol>
  );
}

function Outcome({ result }: { result: FlowResult | null }) {
  if (!result) return null;
  return result.ok ? <InfoBox>{result.summary}</InfoBox> : <ErrorBox>{result.summary}</ErrorBox>;
}

const ROOT_CHOICES: [string, string][] = [
  ["yes", "Allowed"],
  ["prohibit-password", "With an SSH key only"],
  ["no", "Blocked"],
  ["forced-commands-only", "Forced commands only"],
];

export function SshLoginSheet({ page }: { page: QuickPage }) {
  const { server, state } = page;
  const sshd = state?.sshd ?? null;
  const [passwordLogin, setPasswordLogin] = useState(sshd?.passwordLoginAllowed ?? true);
  const [rootLogin, setRootLogin] = useState(sshd?.rootLogin ?? "prohibit-password");
  const [running, setRunning] = useState(false);
  const [result, setResult] = useState<FlowResult | null>(null);
  const [steps, clearSteps] = useFlowSteps(server.id, "sshLogin");
  const guard = loginGuard(server, passwordLogin, rootLogin);
  const changed = !!sshd && (passwordLogin !== sshd.passwordLoginAllowed || rootLogin !== sshd.rootLogin);
  const close = () => !running && page.openSheet(null);
  const apply = () =>
    page.ask({
      title: "Change SSH login rules?",
      message: `Password login: ${passwordLogin ? "allowed" : "off (keys only)"}. Root login: ${rootLogin}. Other people and scripts that log in the old way will be refused from now on.`,
      confirmLabel: "Apply",
      run: async () => {
        setResult(null);
        setRunning(true);
        try {
          setResult(await quickApi.sshLogin(server.id, passwordLogin, rootLogin));
          void page.refreshState();
        } catch (reason) {
          setResult({ ok: false, summary: errorText(reason), newPort: null });
        } finally {
          setRunning(false);
        }
      },
    });
  return (
    <Modal
      title="SSH login rules"
      width={620}
      onClose={close}
      footer={
        <>
          <button className="button" disabled={running} onClick={close}>
            Close
          </button>
          {steps && !running && (
            <button
              className="button"
              onClick={() => {
                setResult(null);
                clearSteps();
              }}
            >
              Back
            </button>
          )}
          {!steps && (
            <button className="button primary" disabled={!sshd || !changed || guard !== null || !page.canSudo} onClick={apply}>
              Apply…
            </button>
          )}
        </>
      }
    >
      <AdminNote page={page} />
      {!sshd && <InfoBox>The current rules could not be read (they need sudo).</InfoBox>}
      {steps ? (
        <>
          <FlowStepsView steps={steps} />
          <Outcome result={result} />
        </>
      ) : (
        <div className="qa-form">
          <div className="qa-field">
            <label>Allow password login</label>
            <label className="row">
              <input type="checkbox" checked={passwordLogin} onChange={(e) => setPasswordLogin(e.target.checked)} />
              {passwordLogin ? "Passwords and keys" : "SSH keys only"}
            </label>
          </div>
          <div className="qa-field">
            <label htmlFor="qa-root-login">Root login</label>
            <select id="qa-root-login" className="select" value={rootLogin} onChange={(e) => setRootLogin(e.target.value)}>
              {ROOT_CHOICES.map(([value, label]) => (
                <option key={value} value={value}>
                  {label}
                </option>
              ))}
            </select>
          </div>
          {guard && <p className="warn-text">{guard}</p>}
          <p className="muted small">
            Written to /etc/ssh/sshd_config.d/00-quarn.conf and checked with sshd -t. The server schedules an automatic rollback before the change and Quarn
            cancels it only after a brand-new login works with the new rules.
          </p>
          <Outcome result={result} />
        </div>
      )}
    </Modal>
  );
}

export function SshPortSheet({ page }: { page: QuickPage }) {
  const { server, state } = page;
  const ports = state?.sshd?.ports ?? [];
  const [entry, setEntry] = useState("");
  const [running, setRunning] = useState(false);
  const [result, setResult] = useState<FlowResult | null>(null);
  const [steps, clearSteps] = useFlowSteps(server.id, "sshPort");
  const valid = portEntryValid(entry, ports);
  const close = () => !running && page.openSheet(null);
  const change = () =>
    page.ask({
      title: `Move SSH to port ${entry}?`,
      message: `From now on every SSH client, script and backup job must use port ${entry}. Quarn updates its own saved connection automatically.`,
      confirmLabel: "Change port",
      run: async () => {
        setRunning(true);
        setResult(null);
        try {
          const reply = await quickApi.sshPort(server.id, Number(entry));
          setResult(reply);
          if (reply.ok) {
            await loadServers();
            void page.refreshState();
          }
        } catch (reason) {
          setResult({ ok: false, summary: errorText(reason), newPort: null });
        } finally {
          setRunning(false);
        }
      },
    });
  return (
    <Modal
      title="SSH port"
      width={620}
      onClose={close}
      footer={
        <>
          <button className="button" disabled={running} onClick={close}>
            Close
          </button>
          {result && !result.ok && !running && (
            <button
              className="button"
              onClick={() => {
                setResult(null);
                clearSteps();
              }}
            >
              Try again
            </button>
          )}
          {!steps && (
            <button className="button primary" disabled={!valid || !page.canSudo} onClick={change}>
              Change port…
            </button>
          )}
        </>
      }
    >
      <AdminNote page={page} />
      {steps ? (
        <>
          <FlowStepsView steps={steps} />
          <Outcome result={result} />
        </>
      ) : (
        <div className="qa-form">
          <p>
            sshd listens on <b>{ports.length ? ports.join(", ") : "an unknown port"}</b>
            {state?.sshSocketActivated ? " (systemd socket activation)" : ""}.
          </p>
          <div className="qa-field">
            <label htmlFor="qa-new-port">New port</label>
            <input id="qa-new-port" className="input mono qa-number" placeholder="2222" autoFocus value={entry} onChange={(e) => setEntry(e.target.value.trim())} />
          </div>
          <p className="muted small">
            Quarn adds the new port next to the current one, opens it in ufw or firewalld, proves that a brand-new login works on it, and only then removes the
            old port. If anything fails, the previous configuration is restored. A cloud firewall or security group in front of the server must allow the new
            port first.
          </p>
          <Outcome result={result} />
        </div>
      )}
    </Modal>
  );
}
