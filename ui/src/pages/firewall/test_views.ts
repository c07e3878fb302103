// Firewall records for the page tests.
import type { FirewallRule, FirewallView, RulePair } from "../../api/firewall";
import { baseRule } from "./rule_form";

export function rule(over: Partial<FirewallRule>): FirewallRule {
  return { ...baseRule(), proto: "tcp", exact: true, ...over };
}

export function pair(primary: FirewallRule, twin: FirewallRule | null, over: Partial<RulePair> = {}): RulePair {
  return {
    id: `${primary.number}`,
    primary,
    twin,
    description: `Allow incoming TCP port ${primary.toPorts} from anywhere`,
    technical: `${primary.toPorts}/tcp`,
    addCommand: `ufw allow in proto tcp to any port ${primary.toPorts}`,
    deleteCommand: `ufw delete allow in proto tcp to any port ${primary.toPorts}`,
    touchesSsh: primary.toPorts === "22",
    ...over,
  };
}

export function ufwView(over: Partial<FirewallView> = {}, active = false): FirewallView {
  const ssh4 = rule({ toPorts: "22", family: "v4", number: 1, comment: "SSH" });
  const ssh6 = rule({ toPorts: "22", family: "v6", number: 2, comment: "SSH" });
  return {
    snapshot: {
      tools: ["ufw"],
      sshdPorts: [22],
      hasUfw: true,
      ufwError: null,
      status: { active, incoming: "deny", outgoing: "allow", routed: "disabled", logging: "on (low)", policiesKnown: true },
      rules: [ssh4, ssh6],
      apps: ["OpenSSH"],
      appPorts: [{ name: "OpenSSH", ports: ["22/tcp"] }],
      hasFirewalld: false,
      firewalldRunning: false,
      firewalldEnabled: false,
      defaultZone: "",
      zones: [],
      permanentZones: [],
      firewalldServices: [],
      firewalldSshPorts: [22],
      complete: true,
    },
    session: { clientIp: "10.213.167.1", serverIp: "10.213.167.2", port: 22, iface: "host0" },
    backend: "ufw",
    sshPort: 22,
    sshPorts: [22],
    verdict: { allowed: true, reason: "Allowed." },
    sshOpenToAll: true,
    httpOpen: false,
    httpsOpen: false,
    pairs: [pair(ssh4, ssh6)],
    sessionZone: null,
    firewalldSshAllowed: false,
    firewalldSshPermanent: false,
    ...over,
  };
}

// A running firewalld whose public zone lets SSH in now; `permanent` says whether its saved
// configuration does too.
export function firewalldView(permanent: boolean): FirewallView {
  const base = ufwView();
  const zone = (services: string[]) => ({
    name: "public",
    active: true,
    isDefault: true,
    target: "default",
    interfaces: [],
    sources: [],
    services,
    ports: [],
    richRules: [],
  });
  return {
    ...base,
    snapshot: {
      ...base.snapshot,
      tools: ["firewall-cmd"],
      hasUfw: false,
      hasFirewalld: true,
      firewalldRunning: true,
      firewalldEnabled: true,
      defaultZone: "public",
      zones: [zone(["dhcpv6-client", "ssh"])],
      permanentZones: [zone(permanent ? ["dhcpv6-client", "ssh"] : ["dhcpv6-client"])],
    },
    backend: "firewalld",
    pairs: [],
    sessionZone: "public",
    firewalldSshAllowed: true,
    firewalldSshPermanent: permanent,
  };
}
