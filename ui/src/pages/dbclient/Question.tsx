// A question the page asks before it acts: title, message, the confirming button and the action.
import type { ReactNode } from "react";
import { ConfirmModal } from "../../frame/dialogs";

export interface Question {
  title: string;
  message: ReactNode;
  label: string;
  danger?: boolean;
  action: () => void;
}

export function QuestionModal(props: { question: Question | null; onClose: () => void }) {
  const q = props.question;
  if (!q) return null;
  return <ConfirmModal title={q.title} message={q.message} confirmLabel={q.label} danger={q.danger} onConfirm={q.action} onClose={props.onClose} />;
}
