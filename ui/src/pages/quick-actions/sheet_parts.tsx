// Pieces every sheet of the page shares.
import { ErrorBox } from "../../frame/dialogs";
import type { QuickPage } from "./quick_page";
import { sudoAdvice } from "../../state/server_facts";

export function AdminNote({ page }: { page: QuickPage }) {
  if (page.canSudo) return null;
  return <ErrorBox>This needs administrator rights. {sudoAdvice(page.server)}</ErrorBox>;
}
