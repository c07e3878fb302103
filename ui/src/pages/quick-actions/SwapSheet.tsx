// The swap sheet: the swap areas, the swap file's size (create, resize, remove) and swappiness.
import { useState } from "react";
import { quickApi } from "../../api/quick";
import { Modal } from "../../frame/dialogs";
import { Spinner } from "../../frame/icons";
import { formatSize } from "../../state/server_facts";
import { AdminNote } from "./sheet_parts";
import type { QuickPage } from "./quick_page";

export function SwapSheet({ page }: { page: QuickPage }) {
  const { state, server } = page;
  const file = state?.swaps.find((s) => s.name === "/swapfile");
  const [sizeText, setSizeText] = useState(String(file ? Math.round((file.size ?? 0) / 1048576) : 2048));
  const [swappinessText, setSwappinessText] = useState(state?.swappiness || "60");
  const size = Number(sizeText);
  const sizeOk = sizeText !== "" && size >= 256 && size <= 65536;
  const busySwap = page.busy.has("swap");
  const swappiness = Number(swappinessText);
  const swappinessOk = swappinessText !== "" && swappiness >= 0 && swappiness <= 200 && swappinessText !== state?.swappiness;

  const setFile = () => {
    const run = () => void page.task("swap", () => quickApi.swapSet(server.id, size)).then(() => page.refreshState());
    if (!file) return run();
    page.ask({
      title: `Resize the swap file to ${size} MB?`,
      message:
        "The current swap file is switched off first, so everything in it must fit back into memory. On a server that is short of memory this can make it slow or fail.",
      confirmLabel: "Resize",
      run,
    });
  };
  const remove = () =>
    page.ask({
      title: "Remove the swap file?",
      message: "Swap in /swapfile is switched off and the file is deleted. Programs may be stopped by the kernel if memory runs out afterwards.",
      confirmLabel: "Remove",
      danger: true,
      run: () => void page.action("swap", () => quickApi.swapRemove(server.id), "/swapfile was switched off and deleted.").then(() => page.refreshState()),
    });

  return (
    <Modal
      title="Swap"
      width={560}
      onClose={() => page.openSheet(null)}
      footer={
        <button className="button" onClick={() => page.openSheet(null)}>
          Close
        </button>
      }
    >
      <AdminNote page={page} />
      {state && state.swaps.length === 0 ? (
        <p className="muted">The server has no swap.</p>
      ) : (
        <table className="grid">
          <tbody>
            {state?.swaps.map((s) => (
              <tr key={s.name}>
                <td className="mono">{s.name}</td>
                <td>{s.type}</td>
                <td>
                  {formatSize(s.used ?? 0)} used of {formatSize(s.size ?? 0)}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <div className="qa-form">
        <div className="qa-field">
          <label htmlFor="qa-swap-size">Swap file size</label>
          <input id="qa-swap-size" className="input qa-number" value={sizeText} onChange={(e) => setSizeText(e.target.value.replace(/\D/g, ""))} />
          MB
          {[1, 2, 4].map((gb) => (
            <button key={gb} className="button small" onClick={() => setSizeText(String(gb * 1024))}>
              {gb} GB
            </button>
          ))}
        </div>
        <div className="row">
          <button className="button primary" disabled={busySwap || !page.canSudo || !sizeOk} onClick={setFile}>
            {busySwap && <Spinner />}
            {file ? "Resize swap file" : "Create swap file"}
          </button>
          {file && (
            <button className="button danger" disabled={busySwap || !page.canSudo} onClick={remove}>
              Remove swap file
            </button>
          )}
        </div>
        <div className="qa-field">
          <label htmlFor="qa-swappiness">Swappiness</label>
          <input id="qa-swappiness" className="input qa-number" value={swappinessText} onChange={(e) => setSwappinessText(e.target.value.replace(/\D/g, ""))} />
          <button
            className="button"
            disabled={!swappinessOk || !page.canSudo || page.busy.has("swappiness")}
            onClick={() =>
              void page
                .action("swappiness", () => quickApi.swappiness(server.id, swappiness), `vm.swappiness is ${swappiness} now and after a reboot.`)
                .then(() => page.refreshState())
            }
          >
            {page.busy.has("swappiness") && <Spinner />}
            Apply
          </button>
        </div>
        <span className="muted small">0–200: lower keeps programs in memory longer (10 suits databases, 60 is the default).</span>
      </div>
    </Modal>
  );
}
