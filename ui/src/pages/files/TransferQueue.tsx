// The transfers started on this page, with progress, cancel and their outcome.
import { Icon } from "../../frame/icons";
import { formatSize } from "./files_rules";
import { progressPercent, queueHead, rowOutcome, type TransferRow } from "./transfer_rules";

export function TransferQueue(props: { rows: readonly TransferRow[]; onCancel: (id: string) => void; onClear: () => void }) {
  const { rows } = props;
  if (rows.length === 0) return null;
  const { running, failed } = queueHead(rows);
  return (
    <section className="transfer-queue" aria-label="Transfers">
      <div className="transfer-head">
        <span className="strong">Transfers</span>
        {running > 0 && <span className="muted"> · {running} running</span>}
        {failed > 0 && <span className="danger-text"> · {failed} failed</span>}
        <span className="grow" />
        <button className="link small" disabled={running === rows.length} onClick={props.onClear}>
          Clear finished
        </button>
      </div>
      {rows.map((row) => (
        <div key={row.id} className="transfer-row">
          <span className="transfer-label" title={rowOutcome(row).title}>
            {row.label}
          </span>
          {row.status === "running" ? (
            <>
              <span className="transfer-bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(progressPercent(row))}>
                <span style={{ width: `${progressPercent(row)}%` }} />
              </span>
              <span className="small muted nowrap">
                {formatSize(row.done)} of {formatSize(row.total)}
              </span>
              <button className="icon-button" title="Cancel" aria-label="Cancel transfer" onClick={() => props.onCancel(row.id)}>
                <Icon name="close" size={14} />
              </button>
            </>
          ) : (
            <span className={`small transfer-end ${row.status === "failed" ? "danger-text" : "muted"}`} title={rowOutcome(row).title}>
              {rowOutcome(row).text}
            </span>
          )}
        </div>
      ))}
    </section>
  );
}
