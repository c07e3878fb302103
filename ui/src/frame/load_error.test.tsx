import { afterAll, expect, it, vi } from "vitest";
import { flush, render, type Rendered } from "../state/render";
import { installBackend } from "../state/test_backend";
import { Frame } from "./Frame";
import { frameAnswers } from "../state/frame_answers";

vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => setTimeout(() => callback(0), 0));

let view: Rendered;

afterAll(() => view.unmount());

it("shows a failed library read instead of any view and handles no links", async () => {
  const backend = installBackend({
    ...frameAnswers,
    servers_list: () => {
      throw "Could not read servers.json: Permission denied";
    },
  });
  view = await render(<Frame />);
  await flush();
  await vi.waitFor(() =>
    expect(view.container.querySelector(".main .error-box")?.textContent).toBe("Could not read servers.json: Permission denied"),
  );
  expect(view.container.querySelector(".topbar")).not.toBeNull();
  expect(backend.sent("plugin:deep-link|get_current")).toEqual([]);
});
