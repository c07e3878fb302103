import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { DeployApp, DeployStatus, Deployments } from "../../api/deploy";
import { subscribeToasts, type Toast } from "../../ipc";
import { makeServer } from "../../state/fixtures";
import { byPlaceholder, byText, click, flush, render, typeInto, type Rendered } from "../../state/render";
import { installBackend, type FakeBackend } from "../../state/test_backend";
import { DeployPage } from "./DeployPage";

const server = makeServer({ id: "s1" });
const shop: DeployApp = {
  id: "ab12cd34",
  name: "Shop",
  repo: "git@github.com:acme/shop.git",
  branch: "main",
  path: "/var/www/shop",
  user: "www-data",
  commands: "npm ci",
  autoDeploy: true,
};
const blog: DeployApp = { ...shop, id: "cd34ef56", name: "Blog", repo: "https://example.com/blog.git", autoDeploy: false };
const now = Math.floor(Date.now() / 1000);
const run = (i: number, status = "ok"): DeployStatus => ({
  status,
  started: now - 300 - i,
  finished: now - 290 - i,
  commit: `c${i}`,
  message: `Change ${i}`,
  error: status === "ok" ? "" : "npm ERR! missing script: build ",
});

const answer = (over: Partial<Deployments>): Deployments => ({
  apps: [blog, shop],
  statuses: { ab12cd34: run(0), cd34ef56: run(0, "failed") },
  history: { ab12cd34: Array.from({ length: 15 }, (_, i) => run(i)), cd34ef56: [run(0, "failed")] },
  publicKeys: { ab12cd34: "ssh-ed25519 AAAAC3Nza quarn-deploy-Shop" },
  hasGit: true,
  outdated: [],
  complete: true,
  canSudo: true,
  upgraded: [],
  ...over,
});

let backend: FakeBackend;
let view: Rendered;
let toasts: Toast[];
let stopToasts: () => void;

async function open(over: Partial<Deployments> = {}) {
  backend = installBackend({
    deploy_load: () => answer(over),
    deploy_new_id: () => "0123abcd",
    deploy_presets: () => [
      ["Node.js", "npm ci\nnpm run build --if-present"],
      ["Static site", ""],
    ],
    deploy_save: () => null,
  });
  view = await render(<DeployPage server={server} />);
  await flush();
}

beforeEach(() => {
  toasts = [];
  stopToasts = subscribeToasts((shown) => (toasts = [...shown]));
});

afterEach(() => {
  view.unmount();
  stopToasts();
});

describe("deploy page", () => {
  it("shows each app's last deploy, its error and at most ten recent deploys", async () => {
    await open();
    const text = view.container.textContent!;
    expect(text).toContain("github.com/acme/shop · main → /var/www/shop · as www-data");
    expect(text).toContain("Auto-deploy");
    expect(text).toContain("Deployed");
    expect(text).toContain("Failed");
    expect(text).toContain("5 min ago · took 10 s");
    expect(text).toContain("npm ERR! missing script: build");
    const cards = view.container.querySelectorAll(".deploy-card");
    expect(cards[0].textContent).toContain("Blog");
    // One entry shows no history; fifteen show ten.
    expect(cards[0].querySelector(".deploy-history")).toBeNull();
    expect(cards[1].querySelectorAll(".deploy-history li").length).toBe(10);
    // Only the SSH app has a key.
    expect(cards[0].textContent).not.toContain("Deploy key…");
    expect(cards[1].textContent).toContain("Deploy key…");
  });

  it("disables every change without sudo, and offers git when it is missing", async () => {
    await open({ canSudo: false, hasGit: false, apps: [shop] });
    expect(view.container.textContent).toContain("Setting up deployments needs sudo.");
    expect(view.container.textContent).toContain("git is not installed on this server.");
    for (const label of ["New app", "Deploy now", "Install git"])
      expect(byText(view.container, "button", label).hasAttribute("disabled"), label).toBe(true);
  });

  it("names every upgraded runner once", async () => {
    await open({ upgraded: ["Shop", "Blog"] });
    const texts = toasts.map((t) => t.text);
    expect(texts).toContain("Deployment script updated: Shop");
    expect(texts).toContain("Deployment script updated: Blog");
  });

  it("saves a new unnamed SSH app under its repository's name and shows its key", async () => {
    await open();
    await click(byText(view.container, "button", "New app"));
    await flush();
    expect(document.body.textContent).toContain("New app");
    expect(byText(document.body, "button", "Create").hasAttribute("disabled")).toBe(true);
    await typeInto(byPlaceholder(document.body, "git@github.com:acme/shop.git or https://…"), " git@github.com:acme/shop.git ");
    expect(document.body.textContent).toContain("An SSH repository: Quarn creates a deploy key");
    await click(byText(document.body, "button", "Node.js"));
    await click(byText(document.body, "button", "Create"));
    await flush();
    expect(backend.sent("deploy_save")).toEqual([
      {
        id: "s1",
        app: {
          id: "0123abcd",
          name: "shop",
          repo: "git@github.com:acme/shop.git",
          branch: "main",
          path: "/var/www/app",
          user: "www-data",
          commands: "npm ci\nnpm run build --if-present",
          autoDeploy: false,
        },
      },
    ]);
    expect(toasts.map((t) => t.text)).toContain("Deployment saved: shop");
    expect(document.body.textContent).toContain("Deploy key: shop");
    expect(byText(document.body, "button", "Open GitHub deploy keys")).toBeTruthy();
  });
});
