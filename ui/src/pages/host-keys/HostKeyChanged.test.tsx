import { afterEach, describe, expect, it } from "vitest";
import { makeServer } from "../../state/fixtures";
import { byText, click, flush, render, type Rendered } from "../../state/render";
import { installBackend } from "../../state/test_backend";
import { viewStore } from "../../state/view";
import { HostKeyChanged } from "./HostKeyChanged";

const key = { fingerprint: "SHA256:abc (ED25519)", knownHostsLine: "[h]:2222 ssh-ed25519 AAAA" };
let view: Rendered;

afterEach(() => view.unmount());

describe("changed host key", () => {
  it("says so when the server presents no key", async () => {
    installBackend({ host_key_scan: () => null });
    view = await render(<HostKeyChanged server={makeServer({ id: "s" })} />);
    await click(byText(view.container, "button", "Show the new fingerprint"));
    await flush();
    expect(view.container.querySelector(".error-box")?.textContent).toBe("The server did not present a key.");
  });

  it("trusts the scanned key as sent and connects", async () => {
    const backend = installBackend({
      host_key_scan: () => key,
      host_key_trust: () => null,
      server_connect: () => ({ sudoMode: "root", hostKey: key, osName: "" }),
    });
    view = await render(<HostKeyChanged server={makeServer({ id: "s" })} />);
    await click(byText(view.container, "button", "Show the new fingerprint"));
    await flush();
    expect(view.container.querySelector(".fingerprint")?.textContent).toBe("SHA256:abc (ED25519)");
    await click(byText(view.container, "button", "Trust this key and connect"));
    await flush();
    expect(backend.sent("host_key_trust")).toEqual([{ id: "s", key }]);
    expect(viewStore.get().conns.s).toEqual({ state: "connected", sudoMode: "root" });
  });

  it("names the jump host whose key changed, shows its key alone and trusts it", async () => {
    const jumpKey = { fingerprint: "SHA256:jump (ED25519)", knownHostsLine: "[bastion]:2200 ssh-ed25519 CCCC" };
    const backend = installBackend({
      host_key_scan: () => jumpKey,
      host_key_trust: () => null,
      server_connect: () => ({ sudoMode: "root", hostKey: key, osName: "" }),
    });
    const trusted = { fingerprint: "SHA256:old (ED25519)", knownHostsLine: "[h]:2222 ssh-ed25519 BBBB" };
    view = await render(<HostKeyChanged server={makeServer({ id: "j", host: "h" })} trusted={trusted} jumpHost="bastion" />);
    expect(view.container.querySelector("h2")?.textContent).toBe("The jump host's identity has changed");
    expect(view.container.querySelector(".gate-text")?.textContent).toMatch(/^bastion, the jump host this server is reached through, presented/);
    expect(view.container.querySelectorAll(".fingerprint-pair").length).toBe(0);
    await click(byText(view.container, "button", "Show the new fingerprint"));
    await flush();
    expect(view.container.querySelector(".fingerprint")?.textContent).toBe("SHA256:jump (ED25519)");
    await click(byText(view.container, "button", "Trust this key and connect"));
    await flush();
    expect(backend.sent("host_key_trust")).toEqual([{ id: "j", key: jumpKey }]);
    expect(viewStore.get().conns.j).toEqual({ state: "connected", sudoMode: "root" });
  });

  it("shows the key trusted so far beside the new one", async () => {
    installBackend({ host_key_scan: () => key });
    const trusted = { fingerprint: "SHA256:old (ED25519)", knownHostsLine: "[h]:2222 ssh-ed25519 BBBB" };
    view = await render(<HostKeyChanged server={makeServer({ id: "s" })} trusted={trusted} />);
    const shown = () => Array.from(view.container.querySelectorAll(".fingerprint-pair"), (p) => p.textContent);
    expect(shown()).toEqual(["Key trusted until nowSHA256:old (ED25519)"]);
    await click(byText(view.container, "button", "Show the new fingerprint"));
    await flush();
    expect(shown()).toEqual(["Key trusted until nowSHA256:old (ED25519)", "Key presented nowSHA256:abc (ED25519)"]);
  });

  it("does not connect when trusting fails", async () => {
    const backend = installBackend({
      host_key_scan: () => key,
      host_key_trust: () => {
        throw "Could not write known_hosts: Read-only file system";
      },
      frontend_error: () => null,
    });
    view = await render(<HostKeyChanged server={makeServer({ id: "t" })} />);
    await click(byText(view.container, "button", "Show the new fingerprint"));
    await flush();
    await click(byText(view.container, "button", "Trust this key and connect"));
    await flush();
    expect(backend.sent("server_connect")).toEqual([]);
    expect(backend.sent("frontend_error")).toEqual([{ message: "Could not write known_hosts: Read-only file system" }]);
  });
});
