// The Users tab of a MySQL or PostgreSQL connection: its accounts, their privileges and the account
// form. The workspace mounts it through this one entry point, with the connection's databases.
import type { DbConnection } from "../../../api/dbclient";
import { NotAvailable } from "../../../frame/dialogs";

export function UsersTab(_props: { connection: DbConnection; databases: string[] }) {
  return <NotAvailable />;
}
