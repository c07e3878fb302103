import { act, useState } from "react";
import { afterEach, expect, it, vi } from "vitest";
import { click, render, type Rendered } from "../state/render";
import { Modal } from "./dialogs";

let view: Rendered | undefined;
afterEach(() => view?.unmount());

const press = (key: string, init: KeyboardEventInit = {}) =>
  act(async () => {
    const target = document.activeElement ?? document.body;
    const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init });
    target.dispatchEvent(event);
    // jsdom moves no focus on Tab: where the frame did not take the key, the browser would move
    // to the next control, which these tests never need.
  });

const label = () => (document.activeElement as HTMLElement | null)?.getAttribute("aria-label") ?? document.activeElement?.textContent;

// A page with a button that opens a dialog of the given body and footer.
function Page(props: { body: React.ReactNode; footer?: React.ReactNode; onClose?: () => void }) {
  const [open, setOpen] = useState(false);
  return (
    <div>
      <button onClick={() => setOpen(true)}>Open</button>
      <input aria-label="Behind" />
      {open && (
        <Modal
          title="Dialog"
          footer={props.footer}
          onClose={() => {
            props.onClose?.();
            setOpen(false);
          }}
        >
          {props.body}
        </Modal>
      )}
    </div>
  );
}

async function open(body: React.ReactNode, footer?: React.ReactNode, onClose?: () => void) {
  view = await render(<Page body={body} footer={footer} onClose={onClose} />);
  const opener = view.container.querySelector("button")!;
  opener.focus();
  await click(opener);
  return opener;
}

it.each([
  ["its first field", <><p>Text</p><select aria-label="Kind" /><input aria-label="Name" /></>, <button>Cancel</button>, "Kind"],
  ["its first button where it has no field", <p>Sure?</p>, <><button>Cancel</button><button className="button primary">Delete</button></>, "Cancel"],
  ["the close button where it has nothing else", <p>Nothing</p>, undefined, "Close"],
])("takes the focus on opening: %s", async (_what, body, footer, focused) => {
  await open(body, footer);
  expect(label()).toBe(focused);
});

it("keeps a field that focused itself on opening", async () => {
  await open(<><input aria-label="First" /><input aria-label="Second" autoFocus /></>);
  expect(label()).toBe("Second");
});

it("keeps Tab and Shift+Tab inside, makes the page inert, and gives the focus back on Escape", async () => {
  const closed = vi.fn();
  const opener = await open(<><input aria-label="Name" /><textarea aria-label="Notes" /></>, <button className="button primary">Save</button>, closed);
  const page = view!.container.querySelector<HTMLElement>('[aria-label="Behind"]')!;
  expect(page.closest("[inert]") ?? page.inert).toBeTruthy();
  expect(view!.container.querySelector(".modal")!.closest("[inert]")).toBeNull();

  // From the last control Tab goes round to the first (the close button in the head), and
  // Shift+Tab from there to the last.
  (view!.container.querySelector(".modal-foot button") as HTMLElement).focus();
  await press("Tab");
  expect(label()).toBe("Close");
  await press("Tab", { shiftKey: true });
  expect(label()).toBe("Save");
  // A focus that reached the page behind (a click on it) comes back in at the first control.
  page.focus();
  await press("Tab");
  expect(label()).toBe("Close");

  // Escape closes from a multi-line field too, and the opener has the focus again.
  (view!.container.querySelector("textarea") as HTMLElement).focus();
  await press("Escape");
  expect(closed).toHaveBeenCalledTimes(1);
  expect(view!.container.querySelector(".modal")).toBeNull();
  expect(document.activeElement).toBe(opener);
  expect(page.closest("[inert]")).toBeNull();
});

it.each([
  ["a one-line field", "input", {}, 1],
  ["a password field", "input[type=password]", {}, 1],
  ["a multi-line field", "textarea", {}, 0],
  ["a check box", "input[type=checkbox]", {}, 0],
  ["a one-line field with Shift held", "input", { shiftKey: true }, 0],
  ["a field that took the key itself", "input.own", {}, 0],
])("Enter presses the primary button from %s", async (_what, selector, init, presses) => {
  const submit = vi.fn();
  await open(
    <>
      <input aria-label="Name" />
      <input aria-label="Password" type="password" />
      <textarea aria-label="Notes" />
      <input aria-label="Remember" type="checkbox" />
      <input aria-label="Tags" className="own" onKeyDown={(e) => e.key === "Enter" && e.preventDefault()} />
    </>,
    <>
      <button className="button">Test</button>
      <button className="button primary" onClick={submit}>
        Add
      </button>
    </>,
  );
  (view!.container.querySelector(`.modal-body ${selector}`) as HTMLElement).focus();
  await press("Enter", init);
  expect(submit).toHaveBeenCalledTimes(presses);
});

it("Enter does nothing while the primary button is disabled, and a nested dialog takes its own keys", async () => {
  const outer = vi.fn();
  const inner = vi.fn();
  const innerClosed = vi.fn();
  view = await render(
    <Modal title="Outer" onClose={() => {}} footer={<button className="button primary" disabled onClick={outer}>Save</button>}>
      <input aria-label="Outer field" />
      <Modal title="Inner" onClose={innerClosed} footer={<button className="button primary" onClick={inner}>Apply</button>}>
        <input aria-label="Inner field" />
      </Modal>
    </Modal>,
  );
  // The dialog opened last has the focus; Enter in it presses only its own button.
  expect(label()).toBe("Inner field");
  await press("Enter");
  expect(inner).toHaveBeenCalledTimes(1);
  expect(outer).not.toHaveBeenCalled();
  // The outer dialog's controls are inert behind the inner one; Escape closes only the inner.
  expect(view.container.querySelector<HTMLElement>('[aria-label="Outer field"]')!.closest("[inert]")).not.toBeNull();
  await press("Escape");
  expect(innerClosed).toHaveBeenCalledTimes(1);
  (view.container.querySelector('[aria-label="Outer field"]') as HTMLElement).focus();
  await press("Enter");
  expect(outer).not.toHaveBeenCalled();
});

it("gives the focus back to the button pressed to open it when the click left the focus on the page", async () => {
  // The field focuses itself as the dialog renders, before the dialog's own effects run.
  view = await render(<Page body={<input aria-label="Name" autoFocus />} />);
  const opener = view.container.querySelector("button")!;
  (document.activeElement as HTMLElement | null)?.blur();
  await act(async () => {
    opener.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
  });
  await click(opener);
  expect(label()).toBe("Name");
  await press("Escape");
  expect(document.activeElement).toBe(opener);
});
