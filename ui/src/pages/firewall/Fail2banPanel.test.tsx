import { afterEach, describe, expect, it } from "vitest";
import type { Fail2banState } from "../../api/firewall";
import { makeServer } from "../../state/fixtures";
import { byPlaceholder, byText, click, flush, render, typeInto, type Rendered } from "../../state/render";
import { installBackend, type FakeBackend } from "../../state/test_backend";
import { Fail2banPanel } from "./Fail2banPanel";
import type { Confirmation } from "./firewall_types";

const server = makeServer({ id: "s1" });
let view: Rendered;
let backend: FakeBackend;
let asked: Confirmation[];

const state = (over: Partial<Fail2banState>): Fail2banState => ({
  installed: true,
  active: true,
  jails: [{ name: "sshd", currentlyFailed: 1, totalFailed: 4, currentlyBanned: 2, totalBanned: 3, bannedIps: ["10.213.167.1", "192.0.2.10"] }],
  statusError: null,
  bantime: "3600",
  findtime: "600",
  maxretry: "5",
  managedFile: "",
  complete: true,
  ...over,
});

async function open(answer: Fail2banState | (() => Fail2banState)) {
  asked = [];
  backend = installBackend({
    fw_f2b_load: typeof answer === "function" ? answer : () => answer,
    fw_f2b_ban: () => null,
    fw_f2b_save: () => {
      throw "Have not found any log file for sshd jail\nThe settings were rejected by fail2ban and the previous file was restored.";
    },
  });
  view = await render(<Fail2banPanel server={server} clientIp="10.213.167.1" sshPorts={[22, 2222]} confirm={(c) => asked.push(c)} />);
  await flush();
}

const text = () => view.container.textContent ?? "";
afterEach(() => view.unmount());

describe("fail2ban panel", () => {
  it("offers the install with the SSH ports when fail2ban is missing", async () => {
    await open(state({ installed: false, active: false, jails: [] }));
    expect(text()).toContain("fail2ban is not installed");
    await click(byText(view.container, "button", "Install and enable"));
    expect(asked[0].message).toBe(
      "Installs the fail2ban package, writes /etc/fail2ban/jail.d/quarn.local with an sshd jail for port 22, 2222, and starts the service now and at boot.",
    );
  });

  it("hides jails and settings while the service is stopped", async () => {
    await open(state({ active: false }));
    expect(text()).toContain("fail2ban is installed but not running");
    expect(text()).toContain("No address is being banned while the service is stopped.");
    expect(view.container.querySelector(".fw-jail")).toBeNull();
    expect(text()).not.toContain("sshd jail settings");
    expect(byText(view.container, "button", "Start and enable")).toBeTruthy();
  });

  it("lists bans with the own-address badge, trims a manual ban and unbans after confirming", async () => {
    await open(state({}));
    expect(text()).toContain("1 jail · 2 address(es) banned right now");
    const rows = view.container.querySelectorAll(".fw-ban");
    expect(rows[0].textContent).toContain("your address");
    expect(rows[1].textContent).not.toContain("your address");
    const ban = byText(view.container, "button", "Ban");
    await typeInto(byPlaceholder(view.container, "IP address to ban manually"), "   ");
    expect(ban.hasAttribute("disabled")).toBe(true);
    await typeInto(byPlaceholder(view.container, "IP address to ban manually"), " 192.0.2.20 ");
    await click(ban);
    expect(asked[0].title).toBe("Ban 192.0.2.20?");
    asked[0].action();
    await flush();
    expect(backend.sent("fw_f2b_ban")).toEqual([{ id: "s1", jail: "sshd", ip: "192.0.2.20", ban: true }]);
    await click(byText(rows[1] as HTMLElement, "button", "Unban"));
    asked[1].action();
    await flush();
    expect(backend.sent("fw_f2b_ban")[1]).toEqual({ id: "s1", jail: "sshd", ip: "192.0.2.10", ban: false });
  });

  it("enables Save only for changed settings and shows a rejected save with its lines", async () => {
    await open(state({}));
    const save = byText(view.container, "button", "Save");
    expect(save.hasAttribute("disabled")).toBe(true);
    const input = view.container.querySelectorAll<HTMLInputElement>(".fw-sshd input")[0];
    await typeInto(input, "30m");
    expect(save.hasAttribute("disabled")).toBe(false);
    await typeInto(input, "3600");
    expect(save.hasAttribute("disabled")).toBe(true);
    await typeInto(input, "30m");
    await click(save);
    await flush();
    expect(backend.sent("fw_f2b_save")).toEqual([{ id: "s1", bantime: "30m", findtime: "600", maxretry: "5" }]);
    expect(text()).toContain("The settings were rejected by fail2ban");
  });

  it("keeps the last state with an error box when a reload fails", async () => {
    let calls = 0;
    await open(() => {
      calls++;
      if (calls > 1) throw "Connection lost";
      return state({});
    });
    await click(byText(view.container, "button", "Refresh"));
    await flush();
    expect(text()).toContain("Connection lost");
    expect(text()).toContain("fail2ban is running");
  });
});
