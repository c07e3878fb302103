// The fail2ban sheet: install with the sshd jail, start a stopped service, and the banned
// addresses per jail with their unban buttons.
import { useCallback, useEffect, useState } from "react";
import { quickApi, type BanEntry } from "../../api/quick";
import { errorText, toast } from "../../ipc";
import { ErrorBox, Modal } from "../../frame/dialogs";
import { Icon, Spinner } from "../../frame/icons";
import { openServer } from "../../state/navigation";
import { useNewestOnly } from "../../state/newest_only";
import { AdminNote } from "./sheet_parts";
import type { QuickPage } from "./quick_page";

export function Fail2banSheet({ page }: { page: QuickPage }) {
  const { server, canSudo } = page;
  const installed = page.state?.fail2ban.installed ?? false;
  const active = page.state?.fail2ban.active ?? false;
  const busy = page.busy.has("fail2ban");
  const [bans, setBans] = useState<BanEntry[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  // Only the most recently started unban is remembered; its row stays disabled until it ends.
  const [unbanning, setUnbanning] = useState<BanEntry | null>(null);
  const newest = useNewestOnly();

  const loadBans = useCallback(async () => {
    const mine = newest();
    setLoading(true);
    try {
      const list = await quickApi.bans(server.id);
      if (!mine()) return;
      setBans(list);
      setError(null);
    } catch (reason) {
      if (mine()) setError(errorText(reason));
    } finally {
      if (mine()) setLoading(false);
    }
  }, [server.id, newest]);

  useEffect(() => {
    if (active && canSudo) void loadBans();
  }, [active, canSudo, loadBans]);

  const unban = async (ban: BanEntry) => {
    setUnbanning(ban);
    try {
      await quickApi.unban(server.id, ban.jail, ban.ip);
      toast(`${ban.ip} can connect again.`, "ok");
      void loadBans();
      void page.refreshState();
    } catch (reason) {
      toast(`Could not unban ${ban.ip}: ${errorText(reason)}`, "error");
    } finally {
      setUnbanning((current) => (current === ban ? null : current));
    }
  };
  const install = () => void page.task("fail2ban", () => quickApi.fail2banInstall(server.id)).then(() => page.refreshState());
  const start = () =>
    void page.action("fail2ban", () => quickApi.fail2banStart(server.id), "Brute-force protection is running.").then(() => page.refreshState());
  const close = () => page.openSheet(null);

  return (
    <Modal
      title="Fail2ban"
      width={560}
      onClose={close}
      footer={
        <>
          <button className="button" onClick={close}>
            Close
          </button>
          <button
            className="button"
            onClick={() => {
              close();
              openServer(server.id, "firewall");
            }}
          >
            Open Firewall page
          </button>
          {!installed && (
            <button className="button primary" disabled={busy || !canSudo} onClick={install}>
              {busy && <Spinner />}
              Install and enable
            </button>
          )}
          {installed && !active && (
            <button className="button primary" disabled={busy || !canSudo} onClick={start}>
              {busy && <Spinner />}
              Start fail2ban
            </button>
          )}
        </>
      }
    >
      <AdminNote page={page} />
      {!installed && (
        <p>
          fail2ban watches the login log and bans addresses after repeated failed logins. Quarn installs it with an sshd jail and puts the address you
          connect from on its ignore list.
        </p>
      )}
      {installed && !active && <p className="warn-text">fail2ban is installed but not running.</p>}
      {installed && active && (
        <>
          <div className="row">
            <h3 className="grow">Banned addresses</h3>
            <button className="icon-button" title="Refresh" aria-label="Refresh" disabled={!canSudo} onClick={() => void loadBans()}>
              {loading ? <Spinner /> : <Icon name="refresh" />}
            </button>
          </div>
          {error && <ErrorBox>{error}</ErrorBox>}
          {bans && bans.length === 0 && <p className="muted">No address is banned.</p>}
          {bans && bans.length > 0 && (
            <table className="grid">
              <tbody>
                {bans.map((ban) => (
                  <tr key={`${ban.jail}|${ban.ip}`}>
                    <td className="mono">{ban.ip}</td>
                    <td className="muted small">{ban.jail}</td>
                    <td>
                      <button
                        className="button small"
                        disabled={unbanning !== null && unbanning.jail === ban.jail && unbanning.ip === ban.ip}
                        onClick={() => void unban(ban)}
                      >
                        Unban
                      </button>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </>
      )}
    </Modal>
  );
}
