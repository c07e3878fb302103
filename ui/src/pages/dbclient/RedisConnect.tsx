// A Redis connection opens with a connection test; the Redis view shows once it has answered.
import { useCallback, useEffect, useState } from "react";
import { dbclientApi, type DbConnection } from "../../api/dbclient";
import type { Server } from "../../api/servers";
import { lazyPage } from "../../frame/lazy_page";
import { errorText } from "../../ipc";
import { useNewestOnly } from "../../state/newest_only";
import { ConnectGate, type ConnectPhase } from "./ConnectGate";
import { ConnectionHead } from "./ConnectionHead";
import { PasswordPrompt } from "./PasswordPrompt";

const RedisView = lazyPage(() => import("./redis/RedisView").then((m) => m.RedisView));

export function RedisConnect(props: { server: Server; connection: DbConnection; onBack: () => void }) {
  const [phase, setPhase] = useState<ConnectPhase>({ kind: "connecting" });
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
      <ConnectGate connection={props.connection} phase={phase} offerPassword onRetry={connect} onPassword={() => setPrompt(true)} />
      {phase.kind === "open" && (
        <div className="page-body">
          <RedisView server={props.server} connection={props.connection} />
        </div>
      )}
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
