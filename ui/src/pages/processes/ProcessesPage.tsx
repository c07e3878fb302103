// The Processes & Services page: what runs on the server, with confirmations that name the risk
// before anything that could cut the user off the server.
import { useCallback, useEffect, useState } from "react";
import type { Server } from "../../api/servers";
import { lazyPage } from "../../frame/lazy_page";
import { useHasPm2 } from "../../state/pm2_discovery";
import { useStore } from "../../state/store";
import { viewStore } from "../../state/view";
import { PortsTab } from "./PortsTab";
import { ProcessesTab } from "./ProcessesTab";
import { firstTab, hintedUnit, type Tab } from "./process_rules";
import { ServicesTab } from "./ServicesTab";
import "./processes.css";

const Pm2Tab = lazyPage(() => import("../pm2/Pm2Tab").then((m) => m.Pm2Tab));

export function ProcessesPage({ server }: { server: Server }) {
  const view = useStore(viewStore);
  const focus = view.procFocus;
  const [start] = useState(() => ({
    tab: firstTab(focus, server.id, view.devTab),
    failed: focus?.serverId === server.id && focus.failedOnly === true,
    unit: hintedUnit(view.devTab),
  }));
  const [tab, setTab] = useState<Tab>(start.tab);
  const [pendingPid, setPendingPid] = useState<number | null>(null);
  const [failedRequests, setFailedRequests] = useState(0);
  const hasPm2 = useHasPm2(server.id);

  useEffect(() => {
    if (!focus || focus.serverId !== server.id) return;
    setTab(focus.tab);
    if (focus.failedOnly) setFailedRequests((n) => n + 1);
    viewStore.set({ procFocus: null });
  }, [focus, server.id]);

  const handled = useCallback(() => setPendingPid(null), []);
  const tabs: [Tab, string][] = [
    ["processes", "Processes"],
    ["services", "Services"],
    ["ports", "Listening ports"],
    ...(hasPm2 ? ([["pm2", "PM2"]] as [Tab, string][]) : []),
  ];
  return (
    <div className="page procs-page">
      <div className="page-head row">
        <h1>Processes &amp; Services</h1>
        <div className="segmented" role="radiogroup" aria-label="Processes and services">
          {tabs.map(([value, label]) => (
            <button key={value} role="radio" aria-checked={tab === value} className={tab === value ? "on" : ""} onClick={() => setTab(value)}>
              {label}
            </button>
          ))}
        </div>
      </div>
      <div className="page-body">
        <div hidden={tab !== "processes"}>
          <ProcessesTab server={server} active={tab === "processes"} pendingPid={pendingPid} onPendingHandled={handled} />
        </div>
        <div hidden={tab !== "services"}>
          <ServicesTab server={server} active={tab === "services"} failedOnly={failedRequests} initialFailed={start.failed} initialUnit={start.unit} />
        </div>
        <div hidden={tab !== "ports"}>
          <PortsTab
            server={server}
            active={tab === "ports"}
            onShowProcess={(pid) => {
              setPendingPid(pid);
              setTab("processes");
            }}
          />
        </div>
        {tab === "pm2" && <Pm2Tab server={server} />}
      </div>
    </div>
  );
}
