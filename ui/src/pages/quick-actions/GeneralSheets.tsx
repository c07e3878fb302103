// The host name sheet and the time zone and clock sync sheet.
import { useEffect, useState } from "react";
import { quickApi } from "../../api/quick";
import { ErrorBox, Modal } from "../../frame/dialogs";
import { Spinner } from "../../frame/icons";
import { errorText, toast } from "../../ipc";
import { AdminNote } from "./sheet_parts";
import type { QuickPage } from "./quick_page";
import { hostnameProblem } from "./general_view";

export function HostnameSheet({ page }: { page: QuickPage }) {
  const current = page.state?.hostname ?? "";
  const [text, setText] = useState(current);
  const [failure, setFailure] = useState<string | null>(null);
  const [renaming, setRenaming] = useState(false);
  const name = text.trim();
  const problem = hostnameProblem(name);
  const rename = async () => {
    setRenaming(true);
    try {
      await quickApi.rename(page.server.id, name);
      toast(`The server is now called ${name}. A restart finishes the rename for every program.`, "ok");
      void page.refreshState();
      page.openSheet(null);
    } catch (reason) {
      setFailure(errorText(reason));
    } finally {
      setRenaming(false);
    }
  };
  return (
    <Modal
      title="Hostname"
      width={460}
      onClose={() => page.openSheet(null)}
      footer={
        <>
          <button className="button" onClick={() => page.openSheet(null)}>
            Close
          </button>
          <button className="button primary" disabled={problem !== null || name === current || renaming || !page.canSudo} onClick={() => void rename()}>
            {renaming && <Spinner />}
            Rename
          </button>
        </>
      }
    >
      <AdminNote page={page} />
      {failure && <ErrorBox>{failure}</ErrorBox>}
      <input className="input mono" aria-label="Hostname" value={text} onChange={(e) => setText(e.target.value)} autoFocus />
      {name !== "" && problem && <p className="warn-text small">{problem}</p>}
      <p className="muted small">
        Changes the hostname and the 127.0.1.1 line in /etc/hosts. Programs that read the name at start pick it up after a restart.
      </p>
    </Modal>
  );
}

export function TimezoneSheet({ page }: { page: QuickPage }) {
  const { state, server } = page;
  const [zones, setZones] = useState<string[] | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [filter, setFilter] = useState("");
  const [setting, setSetting] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    quickApi.timezones(server.id).then(
      (list) => live && setZones(list),
      (reason) => live && setFailure(errorText(reason)),
    );
    return () => {
      live = false;
    };
  }, [server.id]);
  const choose = async (zone: string) => {
    setSetting(zone);
    try {
      await quickApi.setTimezone(server.id, zone);
      await page.refreshState();
      toast(`The server now uses ${zone}.`, "ok");
    } catch (reason) {
      toast(errorText(reason), "error");
    } finally {
      setSetting(null);
    }
  };
  const ntp = (on: boolean) => {
    const run = () => void page.action("ntp", () => quickApi.setNtp(server.id, on), on ? "Clock sync is on." : "Clock sync is off.").then(() => page.refreshState());
    if (on) return run();
    page.ask({
      title: "Turn off clock sync?",
      message: "Without NTP the server clock slowly drifts, which can break TLS certificates, logins and scheduled jobs.",
      confirmLabel: "Turn off",
      danger: true,
      run,
    });
  };
  const needle = filter.toLowerCase();
  const shown = (zones ?? []).filter((z) => z.toLowerCase().includes(needle)).slice(0, 300);
  return (
    <Modal
      title="Time zone and NTP"
      width={520}
      onClose={() => page.openSheet(null)}
      footer={
        <button className="button" onClick={() => page.openSheet(null)}>
          Close
        </button>
      }
    >
      <AdminNote page={page} />
      <p>
        Current: {state?.timezone ?? ""} · {state?.serverTime ?? ""}
      </p>
      {state && state.ntpEnabled !== null && (
        <label className="row">
          <input
            type="checkbox"
            checked={state.ntpEnabled}
            disabled={!page.canSudo || page.busy.has("ntp") || state.canNtp === false}
            onChange={(e) => ntp(e.target.checked)}
          />
          Keep the clock in sync (NTP){state.ntpSynced ? " · synced" : ""}
        </label>
      )}
      <input className="input" placeholder="Filter, e.g. Europe or Tokyo" aria-label="Filter" value={filter} onChange={(e) => setFilter(e.target.value)} />
      {failure && <ErrorBox>{failure}</ErrorBox>}
      {!zones && !failure && <Spinner />}
      <div className="qa-zones">
        {shown.map((zone) => (
          <button
            key={zone}
            className={zone === state?.timezone ? "button small on" : "button small"}
            aria-current={zone === state?.timezone}
            disabled={zone === state?.timezone || !page.canSudo || setting !== null}
            onClick={() => void choose(zone)}
          >
            {setting === zone && <Spinner />}
            {zone}
            {zone === state?.timezone && " (current)"}
          </button>
        ))}
      </div>
    </Modal>
  );
}
