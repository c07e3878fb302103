// The Database Client page: the home screen of the server's saved connections, or the connection
// that is open: the SQL workspace for MySQL, PostgreSQL and SQLite, the Redis view for Redis.
import type { DbConnection } from "../../api/dbclient";
import type { Server } from "../../api/servers";
import { lazyPage } from "../../frame/lazy_page";
import { useStore } from "../../state/store";
import { Home } from "./Home";
import { dbClientStore, emptyServerState, updateServer } from "./store";
import "./dbclient.css";

const Workspace = lazyPage(() => import("./Workspace").then((m) => m.Workspace));
const RedisConnect = lazyPage(() => import("./RedisConnect").then((m) => m.RedisConnect));

export function DbClientPage({ server }: { server: Server }) {
  const state = useStore(dbClientStore).byServer[server.id] ?? emptyServerState;
  const open = (connection: DbConnection | null) => updateServer(server.id, () => ({ open: connection }));
  const connection = state.open;
  if (connection === null) return <Home server={server} onOpen={open} />;
  if (connection.engine === "redis")
    return <RedisConnect key={connection.id} server={server} connection={connection} onBack={() => open(null)} />;
  return <Workspace key={connection.id} server={server} connection={connection} onBack={() => open(null)} />;
}
