// A Redis connection opens with a connection test; the Redis view shows once it has answered.
import { useCallback, useEffect, useState } from "react";
import { dbclientApi, type DbConnection } from "../../api/dbclient";
import type { Server } from "../../api/servers";
import { ErrorBox } from "../../frame/dialogs";
import { Spinner } from "../../frame/icons";
import { lazyPage } from "../../frame/lazy_page";
import { errorText } from "../../ipc";
import { useNewestOnly } from "../../state/newest_only";
import { ConnectionHead } from "./ConnectionHead";
import { PasswordPrompt } from "./PasswordPrompt";

const RedisView = lazyPage(() => import("./redis/RedisView").then((m) => m.RedisView));

type Phase = { kind: "connecting" } | { kind: "failed"; message: string } | { kind: "open" };

export function RedisConnect(props: { server: Server; connection: DbConnection; onBack: () => void }) {
  const [phase, setPhase] = useState<Phase>({ kind: "connecting" });
  const [prompt, setPrompt] = useState(false);
  const newest = useNewestOnly();
  const connect = useCallback(() => {
    const current = newest();
    setPhase({ kind: "connecting" });
    dbclientApi.test(props.connection, null).then(
      () => current() && setPhase({ kind: "open" }),
      (reason) => current() && setPhase({ kind: "failed", message: errorText(reason) }),
    );
  }, [props.connection, newest]);
  useEffect(connect, [connect]);
  return (
    <div className="page dbc-page">
      <ConnectionHead connection={props.connection} onBack={props.onBack} />
      <div className="page-body">
        {phase.kind === "connecting" && (
          <p className="muted">
            <Spinner /> Connecting to {props.connection.name}…
          </p>
        )}
        {phase.kind === "failed" && (
          <div className="dbc-connect-failed">
            <ErrorBox>{phase.message}</ErrorBox>
            <div className="row dbc-actions">
              <button className="button" onClick={connect}>
                Retry
              </button>
              <button className="button" onClick={() => setPrompt(true)}>
                Enter a different password
              </button>
            </div>
          </div>
        )}
        {phase.kind === "open" && <RedisView server={props.server} connection={props.connection} />}
      </div>
      {prompt && (
        <PasswordPrompt
          connection={props.connection}
          onClose={() => setPrompt(false)}
          onDone={() => {
            setPrompt(false);
            connect();
          }}
        />
      )}
    </div>
  );
}
