import { describe, expect, it } from "vitest";
import type { Certificate, CertificateList } from "../../api/certificates";
import renewFailed from "../../../../tests/fixtures/certificates/certbot_renew_failed.txt?raw";
import { expiryBanner, expiryCell, failureTitle, headerLine, renewalAdvice, renewalProblems, sourceText, sudoRefused } from "./cert_view";

const DAY = 86_400_000;
const now = Date.UTC(2026, 5, 1, 12);
const at = (days: number) => (now + days * DAY + 60_000) / 1000;

function cert(name: string, fields: Partial<Certificate> = {}): Certificate {
  return { path: `/etc/letsencrypt/archive/${name}/cert1.pem`, name, expires: at(60), issuer: "Let's Encrypt", domains: [name], source: "Let's Encrypt", usedBy: [], letsEncrypt: true, ...fields };
}
const list = (certs: Certificate[], fields: Partial<CertificateList> = {}): CertificateList => ({ certs, renewal: "systemd timer", hasCertbot: true, error: null, complete: true, ...fields });

describe("certificates page", () => {
  it("colours and words the days left", () => {
    expect(expiryCell(at(60), now)).toEqual({ text: "60 days", tone: "good", bar: (60 / 90) * 100 });
    expect(expiryCell(at(20), now)).toMatchObject({ text: "20 days", tone: "warn" });
    expect(expiryCell(at(13), now)).toMatchObject({ text: "13 days", tone: "bad" });
    expect(expiryCell(at(-3), now)).toMatchObject({ text: "Expired 3 d ago", tone: "bad", bar: 2 });
    expect(expiryCell(null, now)).toMatchObject({ text: "0 days", tone: "bad", bar: 2 });
    expect(expiryCell(at(400), now).bar).toBe(100);
  });

  it("says how renewal is set up", () => {
    expect(headerLine(list([cert("a")]))).toBe("1 certificate · auto-renew by systemd timer");
    expect(headerLine(list([], { renewal: "" }))).toBe("0 certificates · no automatic renewal found");
    expect(headerLine(list([cert("a"), cert("b")], { renewal: "", hasCertbot: false }))).toBe("2 certificates · certbot not installed");
  });

  it("warns about the first certificate close to its end; an unknown end does not count", () => {
    expect(expiryBanner(list([cert("a", { expires: null }), cert("b")]), now)).toBeNull();
    const banner = expiryBanner(list([cert("a"), cert("self", { expires: at(5), letsEncrypt: false }), cert("c", { expires: at(-1) })], { renewal: "" }), now);
    expect(banner?.cert.name).toBe("self");
    expect(banner?.text).toBe("self expires in 5 days. Automatic renewal isn't set up.");
    expect(banner?.canRenew).toBe(false);
    const expired = expiryBanner(list([cert("c", { expires: at(-1) })]), now);
    expect(expired?.text).toBe("c has expired. Automatic renewal should have handled this — check the certbot log.");
    expect(expired?.canRenew).toBe(true);
    expect(sourceText(cert("x", { source: "nginx", usedBy: ["Apache", "nginx"] }))).toBe("nginx · Apache");
  });

  it("reads certbot's reasons and advises by address, type and detail", () => {
    const lines = [
      "Certbot failed to authenticate some domains (authenticator: nginx). The Certificate Authority reported these problems:",
      "  Domain: shop.example.test",
      "  Type:   connection",
      "  Detail: 198.51.100.7: Fetching http://shop.example.test/.well-known/acme-challenge/x: Timeout during connect (likely firewall problem)",
      "",
      "  Domain: www.shop.example.test",
      "  Type:   dns",
      "  Detail: DNS problem: NXDOMAIN looking up A for www.shop.example.test",
    ];
    const problems = renewalProblems(lines, "203.0.113.10");
    expect(problems.map((p) => p.domain)).toEqual(["shop.example.test", "www.shop.example.test"]);
    expect(problems[0].advice).toBe("The domain points to 198.51.100.7, not this server (203.0.113.10). Change its DNS A record to 203.0.113.10, or delete this certificate if the site now lives elsewhere.");
    expect(problems[1].advice).toContain("The domain has no DNS record that points here.");
    const cases: [string, string, string, string][] = [
      ["", "104.18.2.3: Invalid response from x", "203.0.113.10", "goes through Cloudflare's proxy (104.18.2.3)"],
      ["", "188.114.112.1: Invalid response", "server.example", "Port 80 answered, but not with certbot's check file"],
      ["connection", "198.51.100.7: refused", "198.51.100.7", "couldn't reach this server on port 80"],
      ["", "Connection refused", "h", "couldn't reach this server on port 80"],
      ["unauthorized", "x", "h", "Port 80 answered"],
      ["", "no valid A records found", "h", "no DNS record that points here"],
      ["serverInternal", "oops", "h", "See the full certbot output in Tasks."],
    ];
    for (const [type, detail, host, advice] of cases) expect(renewalAdvice(type, detail, host)).toContain(advice);
    expect(renewalProblems(["Saving debug log", "An unexpected error occurred:"], "h")).toEqual([]);
    expect(failureTitle("Renew certificate shop.example.test")).toBe("Couldn't renew shop.example.test");
    expect(failureTitle("Renew all certificates")).toBe("Couldn't renew all certificates");
    expect(sudoRefused(["sudo: a password is required"])).toBe(true);
    expect(sudoRefused(["quarn-nosudo is not in the sudoers file.  This incident will be reported."])).toBe(true);
    expect(sudoRefused(["Saving debug log", "Detail: a password is required by the DNS plugin"])).toBe(false);
  });

  it("reads the reason out of a real failed renewal's log", () => {
    // certbot's log of a forced renewal on the test host whose name no longer resolved.
    const problems = renewalProblems(renewFailed.split("\n"), "10.213.246.2");
    expect(problems).toHaveLength(1);
    expect(problems[0].domain).toBe("shop.example.test");
    expect(problems[0].detail).toMatch(/^Get "http:\/\/shop\.example\.test:80\/\.well-known\/acme-challenge\//);
    expect(problems[0].advice).toBe(
      "Let's Encrypt couldn't reach this server on port 80. Allow port 80 in the server's firewall (Firewall in the sidebar) and in your hosting provider's firewall.",
    );
  });
});
