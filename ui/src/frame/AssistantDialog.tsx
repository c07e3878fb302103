// Mounts the assistant dialog while an open request is set; the dialog's code loads on first use.
// Each request is a new opening: a new request replaces the dialog, which ends its conversation.
import { assistantStore, closeAssistant, type AssistantRequest } from "../state/assistant";
import { useStore } from "../state/store";
import { Modal } from "./dialogs";
import { lazyPage } from "./lazy_page";

const Dialog = lazyPage(
  () => import("../pages/assistant/AssistantDialog").then((m) => m.AssistantDialog),
  <Modal title="Ask AI" width={720} onClose={closeAssistant}>
    <div className="muted">Loading…</div>
  </Modal>,
);

const openings = new WeakMap<AssistantRequest, number>();
let nextOpening = 1;

function openingOf(request: AssistantRequest): number {
  let opening = openings.get(request);
  if (opening === undefined) {
    opening = nextOpening++;
    openings.set(request, opening);
  }
  return opening;
}

export function AssistantDialog() {
  const { request } = useStore(assistantStore);
  if (!request) return null;
  return <Dialog key={openingOf(request)} request={request} onClose={closeAssistant} />;
}
