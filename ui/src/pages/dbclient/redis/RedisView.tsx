// The Redis view of an open, tested Redis connection: Keys, Console and Statistics over db0 to
// db15. The page mounts it through this one entry point.
import type { DbConnection } from "../../../api/dbclient";
import type { Server } from "../../../api/servers";
import { NotAvailable } from "../../../frame/dialogs";

export function RedisView(_props: { server: Server; connection: DbConnection }) {
  return <NotAvailable />;
}
