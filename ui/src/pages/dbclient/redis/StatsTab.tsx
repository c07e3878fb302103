// The statistics of the Redis server: chosen fields of the INFO report by their own names.
import type { RedisInfoSection } from "../../../api/dbclient";
import { ErrorBox } from "../../../frame/dialogs";
import { Spinner } from "../../../frame/icons";
import { statisticsFields } from "./redis_rules";

export function StatsTab(props: { info: RedisInfoSection[] | null; error: string | null }) {
  if (props.info === null)
    return props.error !== null ? (
      <ErrorBox>{props.error}</ErrorBox>
    ) : (
      <p className="muted">
        <Spinner /> Reading the server statistics…
      </p>
    );
  return (
    <div className="dbc-redis-stats">
      {props.error !== null && <ErrorBox>{props.error}</ErrorBox>}
      {statisticsFields(props.info).map((section) => (
        <section key={section.name} className="card dbc-redis-stat" aria-label={section.name}>
          <h3>{section.name}</h3>
          {section.items.length === 0 ? (
            <p className="muted small">No keys.</p>
          ) : (
            <dl className="facts">
              {section.items.map(([field, value]) => (
                <div key={field}>
                  <dt className="mono">{field}</dt>
                  <dd className="mono selectable">{value}</dd>
                </div>
              ))}
            </dl>
          )}
        </section>
      ))}
    </div>
  );
}
