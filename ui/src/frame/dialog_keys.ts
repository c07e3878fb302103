// How a modal dialog holds the keyboard: the control it focuses when it opens, where Tab and
// Shift+Tab go at its ends, and which Enter presses its primary button.
import { tabbable, type FocusableElement } from "tabbable";

// The controls Tab reaches inside a dialog, in order. Hidden ones are left out wherever the engine
// can tell (a test document has no layout and keeps them all).
export function tabStops(dialog: HTMLElement): FocusableElement[] {
  return tabbable(dialog, { displayCheck: "none" }).filter((el) => el.checkVisibility?.() ?? true);
}

const FIELDS = "input, select, textarea, [contenteditable]:not([contenteditable='false'])";

// The control a dialog focuses when it opens: its first field, else its first button of the body
// or footer, else any control (the head's close button), else the dialog itself.
export function firstFocus(dialog: HTMLElement): FocusableElement {
  const stops = tabStops(dialog);
  return (
    stops.find((el) => el.matches(FIELDS)) ??
    stops.find((el) => el.matches("button") && !el.closest(".modal-head")) ??
    stops[0] ??
    dialog
  );
}

// Where Tab (or Shift+Tab) from `active` goes, when the browser's own order would leave the dialog:
// from the last control back to the first and the other way round, and from a focus outside the
// dialog (the page behind, or nothing) into it. Null leaves the move to the browser.
export function wrapTarget(dialog: HTMLElement, active: Element | null, back: boolean): FocusableElement | null {
  const stops = tabStops(dialog);
  if (stops.length === 0) return dialog;
  const first = stops[0];
  const last = stops[stops.length - 1];
  if (!active || !dialog.contains(active)) return back ? last : first;
  if (active === dialog) return back ? last : first;
  if (!back && active === last) return first;
  if (back && active === first) return last;
  return null;
}

// Text-like inputs: one line, where Enter has no meaning of its own.
const ONE_LINE = new Set(["text", "password", "email", "number", "search", "tel", "url"]);

// The button an Enter pressed in `target` submits: the enabled primary button of the dialog's
// footer, when the key comes from a one-line field of this dialog (never a multi-line field, a
// check box or a control that took the key itself) outside a form of its own (a form submits by
// itself).
export function enterButton(dialog: HTMLElement, e: KeyboardEvent): HTMLButtonElement | null {
  if (e.key !== "Enter" || e.defaultPrevented || e.isComposing) return null;
  if (e.shiftKey || e.ctrlKey || e.altKey || e.metaKey) return null;
  const target = e.target;
  if (!(target instanceof HTMLInputElement) || !ONE_LINE.has(target.type)) return null;
  if (target.closest(".modal") !== dialog || target.form) return null;
  const primaries = dialog.querySelectorAll<HTMLButtonElement>(":scope > .modal-foot .button.primary");
  if (primaries.length !== 1 || primaries[0].disabled) return null;
  return primaries[0];
}
