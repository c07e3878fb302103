// The checks of the firewall dialogs: the rules the Add rule form stands for, the firewalld item,
// the default policies' change test and the zones the firewalld view shows.
import type { FirewalldItem, FirewalldZone, FirewallRule, RuleAction, UfwPolicy } from "../../api/firewall";

export type What = "port" | "app" | "all";
export type Protocol = "tcp" | "udp" | "both";

export interface RuleForm {
  action: RuleAction;
  direction: "in" | "out";
  what: What;
  ports: string;
  app: string;
  proto: Protocol;
  peer: "any" | "cidr";
  address: string;
  iface: string;
  comment: string;
  prepend: boolean;
}

export const emptyRuleForm: RuleForm = {
  action: "allow",
  direction: "in",
  what: "port",
  ports: "",
  app: "",
  proto: "tcp",
  peer: "any",
  address: "",
  iface: "",
  comment: "",
  prepend: false,
};

export function baseRule(): FirewallRule {
  return {
    action: "allow",
    direction: "in",
    proto: "any",
    toAddr: "any",
    toPorts: "any",
    fromAddr: "any",
    fromPorts: "any",
    toApp: null,
    fromApp: null,
    ifaceIn: null,
    ifaceOut: null,
    logging: "",
    comment: "",
    family: "both",
    number: null,
    displayTo: "",
    displayFrom: "",
    exact: false,
  };
}

const q = (text: string) => `\u201c${text}\u201d`;

function validIpv4(text: string): boolean {
  const parts = text.split(".");
  return parts.length === 4 && parts.every((p) => /^(0|[1-9][0-9]{0,2})$/.test(p) && Number(p) <= 255);
}

export function validCidr(text: string): boolean {
  const pieces = text.split("/");
  if (pieces.length > 2) return false;
  const [address, prefix] = pieces;
  let max: number;
  if (validIpv4(address)) max = 32;
  else if (address.includes(":") && /^[0-9A-Fa-f:.]+$/.test(address)) max = 128;
  else return false;
  if (prefix === undefined) return true;
  return /^(0|[1-9][0-9]*)$/.test(prefix) && Number(prefix) <= max;
}

export function validPortList(text: string): boolean {
  if (!/^[0-9]+(?:[,:][0-9]+)*$/.test(text)) return false;
  return text.split(",").every((part) => {
    const numbers = part.split(":").map(Number);
    if (numbers.length > 2 || numbers.some((n) => n < 1 || n > 65535)) return false;
    return numbers.length === 1 || numbers[0] < numbers[1];
  });
}

// Either the rules to add or the problem that stops it.
export function formRules(form: RuleForm): { rules: FirewallRule[]; problem: string | null } {
  const fail = (problem: string) => ({ rules: [], problem });
  const comment = form.comment.trim();
  const start: FirewallRule = { ...baseRule(), action: form.action, direction: form.direction, comment };
  if (comment.includes("'")) return fail("The comment cannot contain an apostrophe.");
  const iface = form.iface.trim();
  if (iface !== "") {
    if (!/^[A-Za-z0-9_.:@-]{1,15}$/.test(iface)) return fail(`${q(iface)} is not a valid interface name.`);
    if (form.direction === "in") start.ifaceIn = iface;
    else start.ifaceOut = iface;
  }
  if (form.peer === "cidr") {
    const address = form.address.trim();
    if (address === "") return fail("Enter an IP address or a network in CIDR form, for example 203.0.113.7 or 10.0.0.0/8.");
    if (!validCidr(address)) return fail(`${q(address)} is not a valid IP address or CIDR network.`);
    if (form.direction === "in") start.fromAddr = address;
    else start.toAddr = address;
  }
  if (form.what === "app") {
    if (form.app === "") return fail("Choose an application profile.");
    return { rules: [{ ...start, toApp: form.app }], problem: null };
  }
  if (form.what === "all") {
    const rule = form.proto === "both" ? start : { ...start, proto: form.proto };
    if (form.peer === "any" && form.action === "allow" && form.direction === "in" && iface === "")
      return fail("Allowing every port from anywhere would switch the firewall off in practice. Restrict it to an address or an interface.");
    return { rules: [rule], problem: null };
  }
  const ports = form.ports.replace(/\s+/g, "").replace(/-/g, ":");
  if (ports === "") return fail("Enter a port (443), a range (6000:6010) or a list (80,443).");
  if (!validPortList(ports)) return fail(`${q(form.ports)} is not a valid port, range or list. Ports are 1\u201365535.`);
  const rule = { ...start, toPorts: ports };
  if (form.proto === "both") {
    if (ports.includes(",") || ports.includes(":"))
      return { rules: [{ ...rule, proto: "tcp" }, { ...rule, proto: "udp" }], problem: null };
    return { rules: [{ ...rule, proto: "any" }], problem: null };
  }
  return { rules: [{ ...rule, proto: form.proto }], problem: null };
}

// The firewalld dialog's item, or its problem.
export function firewalldItem(kind: "service" | "port", service: string, port: string, proto: "tcp" | "udp"): FirewalldItem | string {
  if (kind === "service") return service === "" ? "Choose a service." : { kind: "service", value: service };
  const text = port.replace(/\s+/g, "").replace(/:/g, "-");
  if (text === "") return "Enter a port (8080) or a range (6000-6010).";
  if (text.includes(",") || !validPortList(text.replace(/-/g, ":")))
    return `${q(port)} is not a valid port or range. Ports are 1\u201365535.`;
  return { kind: "port", value: `${text}/${proto}` };
}

export function defaultsChanged(
  current: { incoming: UfwPolicy; outgoing: UfwPolicy; routed: UfwPolicy },
  chosen: { incoming: UfwPolicy; outgoing: UfwPolicy; routed: UfwPolicy },
): boolean {
  return (
    chosen.incoming !== current.incoming ||
    chosen.outgoing !== current.outgoing ||
    (chosen.routed !== current.routed && chosen.routed !== "disabled")
  );
}

export function routedChoices(current: UfwPolicy): UfwPolicy[] {
  return current === "disabled" ? ["allow", "deny", "reject", "disabled"] : ["allow", "deny", "reject"];
}

export function shownZones(zones: FirewalldZone[], defaultZone: string): FirewalldZone[] {
  const first = zones.filter((z) => z.active || z.isDefault || z.name === defaultZone);
  const rest = zones.filter(
    (z) => !first.includes(z) && (z.ports.length > 0 || z.richRules.length > 0 || z.interfaces.length > 0 || z.sources.length > 0),
  );
  return [...first, ...rest];
}
