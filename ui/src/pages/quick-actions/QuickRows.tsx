// One row of a quick-action group: icon, title, value in its tone, subtitle, and a small button.
import { Icon, Spinner } from "../../frame/icons";
import type { RowView } from "./quick_view";

export interface RowProps extends RowView {
  id: string;
  icon: string;
  title: string;
  busy?: boolean;
  onClick?: () => void;
}

export function QuickRow(props: RowProps) {
  return (
    <div className="qa-row" data-row={props.id}>
      <Icon name={props.icon} size={18} />
      <div className="qa-row-text">
        <span className="qa-row-title">{props.title}</span>
        <span className={`qa-row-value qa-tone-${props.tone}`} title={props.value}>
          {props.value}
        </span>
        {props.subtitle && <span className="qa-row-sub muted small" title={props.subtitle}>{props.subtitle}</span>}
      </div>
      {props.button && (
        <button className="button small" disabled={props.busy || !props.onClick} onClick={props.onClick}>
          {props.busy && <Spinner />}
          {props.button}
        </button>
      )}
    </div>
  );
}

export function QuickGroup({ title, rows }: { title: string; rows: RowProps[] }) {
  return (
    <section className="card qa-group" aria-label={title}>
      <h3>{title}</h3>
      <div className="qa-rows">
        {rows.map((row) => (
          <QuickRow key={row.id} {...row} />
        ))}
      </div>
    </section>
  );
}
