// The dialogs of the firewall views: add a ufw rule, default policies, edit a comment, and allow
// a service or port in a firewalld zone.
import { useEffect, useMemo, useRef, useState } from "react";
import { firewallApi, type RulePair, type RulePreview, type UfwPolicy } from "../../api/firewall";
import { Modal } from "../../frame/dialogs";
import { Spinner } from "../../frame/icons";
import type { FirewallContext } from "./firewall_types";
import { ActionBadge } from "./firewall_bits";
import { defaultsChanged, emptyRuleForm, firewalldItem, formRules, routedChoices, type RuleForm } from "./rule_form";

function Switch<T extends string>(props: { label: string; value: T; options: [T, string][]; onChange: (v: T) => void }) {
  return (
    <div className="field">
      <span className="field-label">{props.label}</span>
      <div className="segmented" role="radiogroup" aria-label={props.label}>
        {props.options.map(([value, text]) => (
          <button key={value} role="radio" aria-checked={props.value === value} className={props.value === value ? "on" : ""} onClick={() => props.onChange(value)}>
            {text}
          </button>
        ))}
      </div>
    </div>
  );
}

export function AddRuleDialog({ ctx, onClose }: { ctx: FirewallContext; onClose: () => void }) {
  const [form, setForm] = useState<RuleForm>(emptyRuleForm);
  const [preview, setPreview] = useState<RulePreview | null>(null);
  const [sending, setSending] = useState(false);
  const portsRef = useRef<HTMLInputElement>(null);
  const set = (change: Partial<RuleForm>) => setForm((f) => ({ ...f, ...change }));
  const built = useMemo(() => formRules(form), [form]);
  const active = ctx.view.snapshot.status.active;
  const apps = ctx.view.snapshot.apps;
  const rulesKey = JSON.stringify(built.rules);

  useEffect(() => portsRef.current?.focus(), []);
  useEffect(() => {
    setPreview(null);
    if (built.rules.length === 0) return;
    let live = true;
    const timer = setTimeout(() => {
      firewallApi.preview(ctx.server.id, built.rules, form.prepend).then(
        (answer) => live && setPreview(answer),
        () => {},
      );
    }, 150);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [rulesKey, form.prepend, ctx.server.id]);

  const problem = built.problem ?? preview?.problem ?? null;
  const lockout = active ? (preview?.lockout ?? null) : null;
  const canAdd = !problem && built.rules.length > 0 && !lockout && !sending && ctx.busy === null && ctx.hold === null;
  const add = () => {
    setSending(true);
    void ctx.perform("Add rule", { kind: "addRules", rules: built.rules, prepend: form.prepend }).finally(onClose);
  };
  const peerLabel = form.direction === "in" ? "Source" : "Destination";

  return (
    <Modal
      title="Add firewall rule"
      width={580}
      onClose={onClose}
      footer={
        <>
          <button className="button" onClick={onClose}>
            Cancel
          </button>
          <button className="button primary" disabled={!canAdd} title={ctx.hold ?? undefined} onClick={add}>
            {sending && <Spinner />}
            Add rule
          </button>
        </>
      }
    >
      <div className="form fw-form">
        <label className="field">
          <span className="field-label">Action</span>
          <select className="input" value={form.action} onChange={(e) => set({ action: e.target.value as RuleForm["action"] })}>
            <option value="allow">Allow</option>
            <option value="deny">Deny</option>
            <option value="reject">Reject</option>
            <option value="limit">Limit</option>
          </select>
        </label>
        <Switch label="Direction" value={form.direction} options={[["in", "Incoming"], ["out", "Outgoing"]]} onChange={(direction) => set({ direction })} />
        <Switch
          label="What"
          value={form.what}
          options={[["port", "Port, range or list"], ["app", "Application profile"], ["all", "Every port"]]}
          onChange={(what) => set({ what })}
        />
        {form.what === "port" && (
          <label className="field">
            <span className="field-label">Port(s)</span>
            <input ref={portsRef} className="input mono" placeholder="443   ·   6000:6010   ·   80,443" value={form.ports} onChange={(e) => set({ ports: e.target.value })} />
          </label>
        )}
        {form.what === "app" &&
          (apps.length === 0 ? (
            <p className="muted small">ufw lists no application profiles on this server.</p>
          ) : (
            <label className="field">
              <span className="field-label">Profile</span>
              <select className="input" value={form.app} onChange={(e) => set({ app: e.target.value })}>
                <option value="">Choose…</option>
                {apps.map((a) => (
                  <option key={a} value={a}>
                    {a}
                  </option>
                ))}
              </select>
            </label>
          ))}
        {form.what !== "app" && (
          <Switch label="Protocol" value={form.proto} options={[["tcp", "TCP"], ["udp", "UDP"], ["both", "Both"]]} onChange={(proto) => set({ proto })} />
        )}
        <label className="field">
          <span className="field-label">{peerLabel}</span>
          <select className="input" value={form.peer} onChange={(e) => set({ peer: e.target.value as RuleForm["peer"] })}>
            <option value="any">Anywhere</option>
            <option value="cidr">IP or CIDR</option>
          </select>
        </label>
        {form.peer === "cidr" && (
          <input
            className="input mono"
            aria-label="Address"
            placeholder="203.0.113.7 or 10.0.0.0/8 or 2001:db8::/32"
            value={form.address}
            onChange={(e) => set({ address: e.target.value })}
          />
        )}
        <label className="field">
          <span className="field-label">Interface</span>
          <input className="input mono" placeholder="optional, e.g. eth0" value={form.iface} onChange={(e) => set({ iface: e.target.value })} />
        </label>
        <label className="field">
          <span className="field-label">Comment</span>
          <input className="input" placeholder="What this rule is for (optional)" value={form.comment} onChange={(e) => set({ comment: e.target.value })} />
        </label>
        <label className="row fw-check">
          <input type="checkbox" checked={form.prepend} onChange={(e) => set({ prepend: e.target.checked })} /> Put this rule first, so it is evaluated before
          the existing ones
        </label>
        <div className="fw-preview">
          {problem ? (
            <div className="fw-warn-text small">{problem}</div>
          ) : (
            preview && (
              <>
                {preview.descriptions.map((d, i) => (
                  <div key={i} className="small">
                    <ActionBadge action={built.rules[i]?.action ?? "allow"} /> {d}
                  </div>
                ))}
                {preview.commands.map((c, i) => (
                  <div key={i} className="mono small fw-command">
                    {c}
                  </div>
                ))}
                {!active && <div className="muted small">The firewall is inactive: the rule is saved now and enforced once you enable it.</div>}
              </>
            )
          )}
          {lockout && <div className="danger-text small"> This would cut off your own SSH connection and will be refused. {lockout}</div>}
        </div>
      </div>
    </Modal>
  );
}

const POLICIES: UfwPolicy[] = ["allow", "deny", "reject"];

export function DefaultsDialog({ ctx, onClose }: { ctx: FirewallContext; onClose: () => void }) {
  const current = ctx.view.snapshot.status;
  const [chosen, setChosen] = useState({ incoming: current.incoming, outgoing: current.outgoing, routed: current.routed });
  const [lockout, setLockout] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    firewallApi.defaultsLockout(ctx.server.id, chosen.incoming).then(
      (answer) => live && setLockout(answer),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [ctx.server.id, chosen.incoming]);
  const changed = defaultsChanged(current, chosen);
  const select = (label: string, key: "incoming" | "outgoing" | "routed", options: UfwPolicy[], help: string) => (
    <label className="field">
      <span className="field-label">{label}</span>
      <select className="input" value={chosen[key]} onChange={(e) => setChosen((c) => ({ ...c, [key]: e.target.value as UfwPolicy }))}>
        {options.map((p) => (
          <option key={p} value={p}>
            {p}
          </option>
        ))}
      </select>
      <span className="muted small">{help}</span>
    </label>
  );
  const apply = () =>
    ctx.confirm({
      title: "Change the default policies?",
      message: `Incoming: ${chosen.incoming} · Outgoing: ${chosen.outgoing} · Routed: ${chosen.routed}\n\n${
        current.active
          ? "The firewall is active, so this takes effect immediately. It is applied with an automatic rollback and kept only if a new SSH connection still works."
          : "The firewall is inactive; the policies apply once you enable it."
      }`,
      label: "Apply",
      danger: chosen.incoming !== "allow",
      action: () => {
        onClose();
        void ctx.perform("Change default policies", { kind: "setDefaults", ...chosen });
      },
    });
  return (
    <Modal
      title="Default policies"
      width={520}
      onClose={onClose}
      footer={
        <>
          {lockout && (
            <button
              className="button"
              onClick={() => {
                onClose();
                void ctx.perform("Allow SSH", { kind: "allowSsh" });
              }}
            >
              Allow SSH first
            </button>
          )}
          <button className="button" onClick={onClose}>
            Cancel
          </button>
          <button className="button primary" disabled={!changed || lockout !== null || ctx.busy !== null || ctx.hold !== null} title={ctx.hold ?? undefined} onClick={apply}>
            Apply
          </button>
        </>
      }
    >
      <div className="form fw-form">
        {select("Incoming", "incoming", POLICIES, "Connections arriving at this server. \u201cdeny\u201d drops silently, \u201creject\u201d answers with an error.")}
        {select("Outgoing", "outgoing", POLICIES, "Connections this server opens to other machines.")}
        {select(
          "Routed",
          "routed",
          routedChoices(current.routed),
          "Traffic forwarded through this server (routers, containers). \u201cdisabled\u201d means IP forwarding is off in ufw; it cannot be chosen here.",
        )}
        {lockout ? (
          <div className="danger-text small"> Blocked: this would lock you out. {lockout} Allow SSH first.</div>
        ) : (
          chosen.outgoing !== "allow" && (
            <div className="fw-warn-text small">
              With outgoing traffic not allowed, the server cannot reach package mirrors, DNS or APIs unless you add outgoing rules.
            </div>
          )
        )}
      </div>
    </Modal>
  );
}

export function EditCommentDialog({ ctx, pair, onClose }: { ctx: FirewallContext; pair: RulePair; onClose: () => void }) {
  const [text, setText] = useState(pair.primary.comment);
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => ref.current?.focus(), []);
  const apostrophe = text.includes("'");
  return (
    <Modal
      title="Edit comment"
      width={440}
      onClose={onClose}
      footer={
        <>
          <button className="button" onClick={onClose}>
            Cancel
          </button>
          <button
            className="button primary"
            disabled={apostrophe || ctx.busy !== null || ctx.hold !== null}
            title={ctx.hold ?? undefined}
            onClick={() => {
              onClose();
              void ctx.perform("Update comment", { kind: "editComment", rule: pair.primary, comment: text.trim() });
            }}
          >
            Save
          </button>
        </>
      }
    >
      <p className="small">{pair.description}</p>
      <input ref={ref} className="input" placeholder="Leave empty to remove the comment" value={text} onChange={(e) => setText(e.target.value)} />
      {apostrophe && <div className="fw-warn-text small">ufw does not accept an apostrophe in a comment.</div>}
    </Modal>
  );
}

export function FirewalldAddDialog({ ctx, onClose }: { ctx: FirewallContext; onClose: () => void }) {
  const snap = ctx.view.snapshot;
  const [zone, setZone] = useState(ctx.view.sessionZone ?? snap.defaultZone);
  const [kind, setKind] = useState<"service" | "port">("service");
  const [service, setService] = useState("");
  const [port, setPort] = useState("");
  const [proto, setProto] = useState<"tcp" | "udp">("tcp");
  const [sending, setSending] = useState(false);
  const item = firewalldItem(kind, service, port, proto);
  const problem = typeof item === "string" ? item : null;
  const add = () => {
    if (typeof item === "string") return;
    setSending(true);
    void ctx.perform(`Add ${item.value}`, { kind: "firewalldAdd", zone, item }).then((ok) => {
      setSending(false);
      if (ok) onClose();
    });
  };
  return (
    <Modal
      title="Allow a service or port"
      width={480}
      onClose={onClose}
      footer={
        <>
          <button className="button" onClick={onClose}>
            Cancel
          </button>
          <button className="button primary" disabled={problem !== null || zone === "" || sending || ctx.busy !== null || ctx.hold !== null} title={ctx.hold ?? undefined} onClick={add}>
            {sending && <Spinner />}
            Allow
          </button>
        </>
      }
    >
      <div className="form fw-form">
        <label className="field">
          <span className="field-label">Zone</span>
          <select className="input" value={zone} onChange={(e) => setZone(e.target.value)}>
            {snap.zones.map((z) => (
              <option key={z.name} value={z.name}>
                {z.name}
              </option>
            ))}
          </select>
        </label>
        <Switch label="Type" value={kind} options={[["service", "Service"], ["port", "Port"]]} onChange={setKind} />
        {kind === "service" ? (
          <label className="field">
            <span className="field-label">Service</span>
            <select className="input" value={service} onChange={(e) => setService(e.target.value)}>
              <option value="">Choose…</option>
              {snap.firewalldServices.map((s) => (
                <option key={s} value={s}>
                  {s}
                </option>
              ))}
            </select>
          </label>
        ) : (
          <div className="row fw-port-row">
            <label className="field grow">
              <span className="field-label">Port or range</span>
              <input className="input mono" placeholder="8080 or 6000-6010" value={port} onChange={(e) => setPort(e.target.value)} />
            </label>
            <select className="input" aria-label="Protocol" value={proto} onChange={(e) => setProto(e.target.value as "tcp" | "udp")}>
              <option value="tcp">TCP</option>
              <option value="udp">UDP</option>
            </select>
          </div>
        )}
        <div className={problem ? "fw-warn-text small" : "mono small fw-command"}>
          {problem ?? (typeof item !== "string" && `firewall-cmd --permanent --zone=${zone} --add-${item.kind}=${item.value} (then reload)`)}
        </div>
      </div>
    </Modal>
  );
}
