// Pieces every sheet of the page shares.
import { ErrorBox } from "../../frame/dialogs";
import type { QuickPage } from "./quick_page";

export function AdminNote({ page }: { page: QuickPage }) {
  if (page.canSudo) return null;
  return <ErrorBox>This needs administrator rights. Log in as root, or save a sudo password in the server's settings.</ErrorBox>;
}
