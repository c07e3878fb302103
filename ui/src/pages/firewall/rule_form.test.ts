import { describe, expect, it } from "vitest";
import type { FirewalldZone } from "../../api/firewall";
import { defaultsChanged, emptyRuleForm, firewalldItem, formRules, routedChoices, shownZones, type RuleForm } from "./rule_form";

const form = (over: Partial<RuleForm>): RuleForm => ({ ...emptyRuleForm, ...over });
const brief = (over: Partial<RuleForm>) => {
  const { rules, problem } = formRules(form(over));
  return problem ?? rules.map((r) => `${r.action} ${r.direction} ${r.proto} ${r.fromAddr}>${r.toAddr}:${r.toPorts}${r.toApp ? ` app ${r.toApp}` : ""}${r.ifaceIn ? ` on ${r.ifaceIn}` : ""}${r.ifaceOut ? ` out ${r.ifaceOut}` : ""}${r.comment ? ` #${r.comment}` : ""}`).join(" | ");
};

describe("the Add rule form", () => {
  it.each([
    [{ ports: "80, 443", proto: "both" as const }, "allow in tcp any>any:80,443 | allow in udp any>any:80,443"],
    [{ ports: "443", proto: "both" as const }, "allow in any any>any:443"],
    [{ ports: "6000-6010" }, "allow in tcp any>any:6000:6010"],
    [{ ports: "6010:6000" }, "\u201c6010:6000\u201d is not a valid port, range or list. Ports are 1\u201365535."],
    [{ ports: "0" }, "\u201c0\u201d is not a valid port, range or list. Ports are 1\u201365535."],
    [{ ports: "  " }, "Enter a port (443), a range (6000:6010) or a list (80,443)."],
    [{ ports: "22", comment: " it's " }, "The comment cannot contain an apostrophe."],
    [{ ports: "22", iface: "eth 0" }, "\u201ceth 0\u201d is not a valid interface name."],
    [{ ports: "22", iface: "averyveryverylongname" }, "\u201caveryveryverylongname\u201d is not a valid interface name."],
    [{ ports: "22", peer: "cidr" as const, address: " " }, "Enter an IP address or a network in CIDR form, for example 203.0.113.7 or 10.0.0.0/8."],
    [{ ports: "22", peer: "cidr" as const, address: "10.0.0.0/08" }, "\u201c10.0.0.0/08\u201d is not a valid IP address or CIDR network."],
    [{ ports: "22", peer: "cidr" as const, address: "300.1.1.1" }, "\u201c300.1.1.1\u201d is not a valid IP address or CIDR network."],
    [{ ports: "22", peer: "cidr" as const, address: "2001:db8::/129" }, "\u201c2001:db8::/129\u201d is not a valid IP address or CIDR network."],
    [{ ports: "22", peer: "cidr" as const, address: "2001:db8::/64" }, "allow in tcp 2001:db8::/64>any:22"],
    [{ ports: "22", direction: "out" as const, peer: "cidr" as const, address: "10.0.0.0/8", iface: "eth0" }, "allow out tcp any>10.0.0.0/8:22 out eth0"],
    [{ what: "all" as const }, "Allowing every port from anywhere would switch the firewall off in practice. Restrict it to an address or an interface."],
    [{ what: "all" as const, iface: "eth0", proto: "both" as const }, "allow in any any>any:any on eth0"],
    [{ what: "all" as const, action: "deny" as const }, "deny in tcp any>any:any"],
    [{ what: "app" as const }, "Choose an application profile."],
    [{ what: "app" as const, app: "OpenSSH", comment: " ssh " }, "allow in any any>any:any app OpenSSH #ssh"],
  ])("%j", (over, want) => expect(brief(over)).toBe(want));
});

describe("the firewalld dialog's item", () => {
  it.each([
    ["service", "", "", "Choose a service."],
    ["service", "http", "", { kind: "service", value: "http" }],
    ["port", "", " ", "Enter a port (8080) or a range (6000-6010)."],
    ["port", "", "8080:8090", { kind: "port", value: "8080-8090/tcp" }],
    ["port", "", "80,443", "\u201c80,443\u201d is not a valid port or range. Ports are 1\u201365535."],
    ["port", "", "8090-8080", "\u201c8090-8080\u201d is not a valid port or range. Ports are 1\u201365535."],
  ] as const)("%s %s %s", (kind, service, port, want) => expect(firewalldItem(kind, service, port, "tcp")).toEqual(want));
});

describe("default policies", () => {
  const now = { incoming: "deny", outgoing: "allow", routed: "disabled" } as const;
  it("offers disabled only when routing is disabled, and never counts it as a change", () => {
    expect(routedChoices("disabled")).toContain("disabled");
    expect(routedChoices("deny")).not.toContain("disabled");
    expect(defaultsChanged(now, now)).toBe(false);
    expect(defaultsChanged({ ...now, routed: "deny" }, { ...now, routed: "disabled" })).toBe(false);
    expect(defaultsChanged(now, { ...now, routed: "allow" })).toBe(true);
    expect(defaultsChanged(now, { ...now, incoming: "reject" })).toBe(true);
  });
});

describe("zones shown", () => {
  const zone = (name: string, over: Partial<FirewalldZone> = {}): FirewalldZone => ({
    name, active: false, isDefault: false, target: "", interfaces: [], sources: [], services: [], ports: [], richRules: [], ...over,
  });
  it("lists active and default zones first, then others with something in them", () => {
    const zones = [zone("block", { ports: ["1/tcp"] }), zone("home", { services: ["ssh"] }), zone("public", { active: true }), zone("work"), zone("dmz", { sources: ["10.0.0.0/8"] })];
    expect(shownZones(zones, "work").map((z) => z.name)).toEqual(["public", "work", "block", "dmz"]);
  });
});
