// The Quick actions page: the server's maintenance state as rows in five groups, each row opening
// the sheet of its action.
import type { Server } from "../../api/servers";
import { ConfirmModal, ErrorBox } from "../../frame/dialogs";
import { Icon, Spinner } from "../../frame/icons";
import { CleanupSheet } from "./CleanupSheet";
import { Fail2banSheet } from "./Fail2banSheet";
import { HostnameSheet, TimezoneSheet } from "./GeneralSheets";
import { PowerSheet } from "./PowerSheet";
import { SshLoginSheet, SshPortSheet } from "./SshSheets";
import { QuickGroup } from "./QuickRows";
import { SwapSheet } from "./SwapSheet";
import { UpdatesSheet } from "./UpdatesSheet";
import { useQuickPage, type QuickPage } from "./quick_page";
import { quickRows } from "./quick_rows";
import "./quick.css";
import { sudoAdvice } from "../../state/server_facts";

export function QuickSheets({ page }: { page: QuickPage }) {
  const sheet = (() => {
    switch (page.sheet) {
      case "cleanup":
        return <CleanupSheet page={page} />;
      case "updates":
        return <UpdatesSheet page={page} />;
      case "power":
        return <PowerSheet page={page} />;
      case "swap":
        return <SwapSheet page={page} />;
      case "hostname":
        return <HostnameSheet page={page} />;
      case "timezone":
        return <TimezoneSheet page={page} />;
      case "sshPort":
        return <SshPortSheet page={page} />;
      case "sshLogin":
        return <SshLoginSheet page={page} />;
      case "fail2ban":
        return <Fail2banSheet page={page} />;
      default:
        return null;
    }
  })();
  const confirm = page.confirm;
  return (
    <>
      {sheet}
      {confirm && (
        <ConfirmModal
          title={confirm.title}
          message={<span className="pre-line">{confirm.message}</span>}
          confirmLabel={confirm.confirmLabel}
          danger={confirm.danger}
          onConfirm={confirm.run}
          onClose={() => page.ask(null)}
        />
      )}
    </>
  );
}

export function QuickActionsPage({ server }: { server: Server }) {
  const page = useQuickPage(server);
  const rows = quickRows(page);
  const { state } = page;
  return (
    <div className="page quick-actions">
      <div className="page-head">
        <div className="grow">
          <h1>Quick actions</h1>
          {state?.hostname && <span className="muted small">{state.hostname}</span>}
        </div>
        <button className="icon-button" title="Refresh" aria-label="Refresh" onClick={page.refreshAll}>
          {page.loading ? <Spinner /> : <Icon name="refresh" />}
        </button>
      </div>
      {page.error ? <ErrorBox>{page.error}</ErrorBox> : page.note ? <ErrorBox>{page.note}</ErrorBox> : null}
      {state && !page.canSudo && (
        <ErrorBox>
          You are connected without administrator rights, so most actions are read-only. {sudoAdvice(page.server)}
        </ErrorBox>
      )}
      {!state && !page.error && (
        <div className="row muted">
          <Spinner /> Reading the server's current state…
        </div>
      )}
      <div className="qa-groups">
        <QuickGroup title="Updates & restarts" rows={[rows.updates, rows.autoUpdates, rows.power]} />
        <QuickGroup title="Security" rows={[rows.sshPort, rows.sshLogin, rows.fail2ban]} />
        <QuickGroup title="Performance" rows={[rows.swap, rows.docker]} />
        <QuickGroup title="Disk space" rows={[rows.cleanup]} />
        <QuickGroup title="General" rows={[rows.hostname, rows.timezone, rows.publicIp, rows.report]} />
      </div>
      <QuickSheets page={page} />
    </div>
  );
}
