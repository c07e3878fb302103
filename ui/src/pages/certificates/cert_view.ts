// What the Certificates page shows: days left, the header line, the expiry banner, and the
// reasons and advice read out of a failed renewal's certbot output.
import type { Certificate, CertificateList } from "../../api/certificates";

export function certDaysLeft(expires: number | null, nowMs: number): number | null {
  return expires === null ? null : Math.floor((expires * 1000 - nowMs) / 86_400_000);
}

export type Tone = "good" | "warn" | "bad";

export interface ExpiryCell {
  text: string;
  tone: Tone;
  // How full the bar is, in per cent.
  bar: number;
}

export function expiryCell(expires: number | null, nowMs: number): ExpiryCell {
  const days = certDaysLeft(expires, nowMs) ?? 0;
  return {
    text: days < 0 ? `Expired ${-days} d ago` : `${days} days`,
    tone: days < 14 ? "bad" : days < 30 ? "warn" : "good",
    bar: Math.min(100, Math.max(2, (days / 90) * 100)),
  };
}

export function headerLine(list: CertificateList): string {
  const count = list.certs.length === 1 ? "1 certificate" : `${list.certs.length} certificates`;
  const renewal = list.renewal !== "" ? `auto-renew by ${list.renewal}` : list.hasCertbot ? "no automatic renewal found" : "certbot not installed";
  return `${count} · ${renewal}`;
}

export interface Banner {
  cert: Certificate;
  text: string;
  canRenew: boolean;
}

export function expiryBanner(list: CertificateList, nowMs: number): Banner | null {
  const cert = list.certs.find((c) => (certDaysLeft(c.expires, nowMs) ?? 99) < 14);
  if (!cert) return null;
  const days = certDaysLeft(cert.expires, nowMs) ?? 99;
  const when = days < 0 ? `${cert.name} has expired.` : `${cert.name} expires in ${days} days.`;
  const why = list.renewal !== "" ? "Automatic renewal should have handled this — check the certbot log." : "Automatic renewal isn't set up.";
  return { cert, text: `${when} ${why}`, canRenew: cert.letsEncrypt && list.hasCertbot };
}

export function sourceText(cert: Certificate): string {
  return [cert.source, ...cert.usedBy.filter((u) => u !== cert.source)].join(" · ");
}

export interface RenewalProblem {
  domain: string;
  detail: string;
  advice: string;
}

function ipv4(address: string): number[] | null {
  const parts = address.split(".");
  if (parts.length !== 4 || parts.some((p) => !/^\d{1,3}$/.test(p) || Number(p) > 255)) return null;
  return parts.map(Number);
}

function inRange(ip: number[], from: [number, number, number, number], to: [number, number, number, number]): boolean {
  const value = (p: number[]) => ((p[0] * 256 + p[1]) * 256 + p[2]) * 256 + p[3];
  return value(ip) >= value(from) && value(ip) <= value(to);
}

const CLOUDFLARE: [[number, number, number, number], [number, number, number, number]][] = [
  [
    [104, 16, 0, 0],
    [104, 23, 255, 255],
  ],
  [
    [172, 64, 0, 0],
    [172, 71, 255, 255],
  ],
  [
    [162, 158, 0, 0],
    [162, 159, 255, 255],
  ],
  [
    [188, 114, 96, 0],
    [188, 114, 111, 255],
  ],
];

export function renewalAdvice(type: string, detail: string, host: string): string {
  const lower = detail.toLowerCase();
  const address = /^([0-9A-Fa-f.:]+): /.exec(detail)?.[1] ?? null;
  const ip = address !== null ? ipv4(address) : null;
  if (address !== null && ip !== null && CLOUDFLARE.some(([from, to]) => inRange(ip, from, to)))
    return `The domain goes through Cloudflare's proxy (${address}), which can block certbot's check. In Cloudflare, set its DNS record to "DNS only" (grey cloud) and renew, or use a Cloudflare Origin certificate instead.`;
  if (address !== null && /^[\d.]+$/.test(host) && address !== host)
    return `The domain points to ${address}, not this server (${host}). Change its DNS A record to ${host}, or delete this certificate if the site now lives elsewhere.`;
  if (/timeout|firewall|connection refused/.test(lower) || type === "connection")
    return "Let's Encrypt couldn't reach this server on port 80. Allow port 80 in the server's firewall (Firewall in the sidebar) and in your hosting provider's firewall.";
  if (type === "dns" || /nxdomain|no valid a records|dns problem/.test(lower))
    return "The domain has no DNS record that points here. Add an A record for it, or delete this certificate if the domain is no longer used.";
  if (type === "unauthorized" || /404|invalid response/.test(lower))
    return "Port 80 answered, but not with certbot's check file: the domain points to another server, a proxy such as Cloudflare is in front, or the site redirects /.well-known/acme-challenge/.";
  return "See the full certbot output in Tasks.";
}

// certbot's "Domain:", "Type:" and "Detail:" lines, in order.
export function renewalProblems(lines: string[], host: string): RenewalProblem[] {
  let domain = "";
  let type = "";
  const problems: RenewalProblem[] = [];
  for (const line of lines) {
    const match = /^(Domain|Type|Detail):\s*(.*)$/.exec(line.trim());
    if (!match) continue;
    const [, key, value] = match;
    if (key === "Domain") domain = value;
    else if (key === "Type") type = value;
    else problems.push({ domain, detail: value, advice: renewalAdvice(type, value, host) });
  }
  return problems;
}

export function failureTitle(taskTitle: string): string {
  return `Couldn't renew ${taskTitle.replace(/^Renew (certificate )?/, "")}`;
}

// Whether the renewal never reached certbot because sudo would not run it for this login.
export function sudoRefused(lines: readonly string[]): boolean {
  return lines.some((line) => /^sudo: .*(password is required|terminal is required|not allowed)|is not in the sudoers file/.test(line.trim()));
}
