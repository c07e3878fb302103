import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import type { BackupListing, BackupPlan } from "../../api/backups";
import { makeServer } from "../../state/fixtures";
import { byPlaceholder, byText, click, flush, render, typeInto, type Rendered } from "../../state/render";
import { installBackend, type FakeBackend } from "../../state/test_backend";
import { BackupsPage } from "./BackupsPage";

const server = makeServer({ id: "s1" });
const site: BackupPlan = {
  id: "ab12cd34",
  name: "Website files",
  kind: "Folder",
  target: "/var/www",
  frequency: "Daily",
  hour: 3,
  minute: 0,
  weekday: 0,
  keep: 7,
  remote: "",
};
const shop: BackupPlan = { ...site, id: "cd34ef56", name: "Shop", kind: "PostgreSQL", target: "" };
const now = Math.floor(Date.now() / 1000);
const listing = (canSudo: boolean): BackupListing => ({
  plans: [shop, site],
  statuses: {
    ab12cd34: { status: "ok", started: now - 130, finished: now - 120, size: 1_500_000, file: "/x", error: "" },
    cd34ef56: { status: "failed", started: now - 65, finished: now - 60, size: 0, file: "/y", error: "pg_dump: no such database " },
  },
  archives: { ab12cd34: [{ path: "/var/backups/quarn/plans/ab12cd34/website-files-1.tar.gz", name: "website-files-1.tar.gz", size: 10, date: now }] },
  hasRclone: false,
  complete: true,
  canSudo,
});

let backend: FakeBackend;
let view: Rendered;

async function open(canSudo: boolean) {
  backend = installBackend({
    backups_load: () => listing(canSudo),
    backups_new_id: () => "0123abcd",
    backups_script: () => "#!/bin/sh\n",
    backups_save: () => null,
    backups_run: () => "task-1",
  });
  view = await render(<BackupsPage server={server} />);
  await flush();
}

afterEach(() => view.unmount());

describe("backups page", () => {
  it("shows each plan's last run, schedule and archives", async () => {
    await open(true);
    const text = view.container.textContent!;
    expect(text).toContain("Last run OK");
    expect(text).toContain("Last run failed");
    expect(text).toContain("All PostgreSQL databases");
    expect(text).toContain("Every day at 03:00");
    expect(text).toContain("Keeps the last 7 · 1 on the server");
    expect(text).toContain("2 min ago · 1.5 MB · took 10 s");
    expect(text).toContain("1 min ago · 0 B · took 5 s · pg_dump: no such database");
    expect(view.container.querySelector('[title="pg_dump: no such database "]')).toBeTruthy();
  });

  it("disables every change without sudo but still lists the plans", async () => {
    await open(false);
    expect(view.container.textContent).toContain("Scheduling backups needs sudo.");
    expect(byText(view.container, "button", "New plan").hasAttribute("disabled")).toBe(true);
    for (const b of view.container.querySelectorAll("button"))
      if (b.textContent === "Run now") expect(b.hasAttribute("disabled")).toBe(true);
    expect(view.container.textContent).toContain("Website files");
  });

  it("saves a new unnamed folder plan under the folder's name", async () => {
    await open(true);
    await click(byText(view.container, "button", "New plan"));
    await flush();
    expect(document.body.textContent).toContain("New backup plan");
    expect(document.body.textContent).toContain("rclone isn't installed on this server; archives stay on the server only.");
    const folder = byPlaceholder(document.body, "/var/www");
    await act(async () => {
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      setter.call(folder, "");
      folder.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await typeInto(folder, "/srv/app/");
    await click(byText(document.body, "button", "Create plan"));
    await flush();
    expect(backend.sent("backups_save")).toEqual([{ id: "s1", plan: { ...site, id: "0123abcd", name: "app", target: "/srv/app/" } }]);
    expect(backend.sent("backups_load").length).toBeGreaterThan(1);
  });
});
