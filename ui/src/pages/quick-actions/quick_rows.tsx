// The rows of the page with their actions, shared by the page and the overview's card.
import { shellApi } from "../../api/app";
import { quickApi } from "../../api/quick";
import { toast } from "../../ipc";
import { openServer } from "../../state/navigation";
import type { QuickPage } from "./quick_page";
import type { RowProps } from "./QuickRows";
import {
  autoUpdatesRow,
  cleanupRow,
  dockerRow,
  fail2banRow,
  hostnameRow,
  powerRow,
  publicIpRow,
  reportFileName,
  reportRow,
  sshLoginRow,
  sshPortRow,
  swapRow,
  timezoneRow,
  updatesRow,
} from "./quick_view";

export type RowId =
  | "updates"
  | "autoUpdates"
  | "power"
  | "sshPort"
  | "sshLogin"
  | "fail2ban"
  | "swap"
  | "docker"
  | "cleanup"
  | "hostname"
  | "timezone"
  | "publicIp"
  | "report";

export function quickRows(page: QuickPage): Record<RowId, RowProps> {
  const { state, canSudo, busy, server } = page;
  const open = (sheet: Parameters<QuickPage["openSheet"]>[0] & string) => () => page.openSheet(sheet);
  const auto = state?.autoUpdates;
  const toggleAuto = () => {
    if (!auto) return;
    const run = () =>
      void page.task("auto-updates", () => quickApi.autoUpdates(server.id, auto.manager, !auto.enabled)).then(() => page.refreshState());
    if (!auto.enabled) return run();
    page.ask({
      title: "Turn off automatic security updates?",
      message: "The server will stop installing security fixes by itself. You will have to install them from Package updates.",
      confirmLabel: "Turn off",
      danger: true,
      run,
    });
  };
  const download = async () => {
    const path = await shellApi.saveFile({ title: "Save system report", defaultPath: reportFileName(state?.hostname ?? "", server.name, new Date()) });
    if (!path) return;
    await page.action("report", () => quickApi.report(server.id, path), "Report saved");
  };
  const ip = page.publicIp;
  return {
    updates: { id: "updates", icon: "update", title: "Package updates", ...updatesRow(page.updates, page.updatesError, Date.now() / 1000), busy: busy.has("install-updates"), onClick: open("updates") },
    autoUpdates: { id: "autoUpdates", icon: "shield", title: "Automatic security updates", ...autoUpdatesRow(state), busy: busy.has("auto-updates"), onClick: auto ? toggleAuto : undefined },
    power: { id: "power", icon: "zap", title: "Power", ...powerRow(state, page.rebootWatch), onClick: open("power") },
    sshPort: { id: "sshPort", icon: "plug", title: "SSH port", ...sshPortRow(state, canSudo), onClick: open("sshPort") },
    sshLogin: { id: "sshLogin", icon: "key", title: "SSH login rules", ...sshLoginRow(state, canSudo), onClick: open("sshLogin") },
    fail2ban: { id: "fail2ban", icon: "shield", title: "Fail2ban", ...fail2banRow(state), busy: busy.has("fail2ban"), onClick: open("fail2ban") },
    swap: { id: "swap", icon: "layers", title: "Swap", ...swapRow(state), busy: busy.has("swap"), onClick: open("swap") },
    docker: { id: "docker", icon: "docker", title: "Docker", ...dockerRow(state), onClick: () => openServer(server.id, "docker") },
    cleanup: { id: "cleanup", icon: "trash", title: "Disk cleanup", ...cleanupRow(page.cleanup, page.cleanupError, page.lastFreed), busy: busy.has("cleanup"), onClick: open("cleanup") },
    hostname: { id: "hostname", icon: "servers", title: "Hostname", ...hostnameRow(state), onClick: open("hostname") },
    timezone: { id: "timezone", icon: "clock", title: "Time zone and NTP", ...timezoneRow(state), busy: busy.has("ntp"), onClick: open("timezone") },
    publicIp: {
      id: "publicIp",
      icon: "globe",
      title: "Public IP",
      ...publicIpRow(state, ip),
      onClick: ip
        ? () =>
            void shellApi.copyText(ip).then(
              () => toast(`${ip} is on the clipboard.`, "info"),
              () => {},
            )
        : state
          ? page.fetchPublicIp
          : undefined,
    },
    report: { id: "report", icon: "download", title: "System report", ...reportRow, busy: busy.has("report"), onClick: () => void download() },
  };
}
