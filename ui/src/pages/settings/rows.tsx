// The building blocks of the settings panes.
import type { ReactNode } from "react";
import { stepDown, stepUp, type StepperRange } from "./settings_rules";

export function Section({ title, footer, children }: { title?: string; footer?: ReactNode; children: ReactNode }) {
  return (
    <section className="settings-section">
      {title && <h3>{title}</h3>}
      <div className="settings-box">{children}</div>
      {footer && <p className="small muted">{footer}</p>}
    </section>
  );
}

export function Row({ label, children }: { label: ReactNode; children: ReactNode }) {
  return (
    <div className="settings-row">
      <span className="grow">{label}</span>
      {children}
    </div>
  );
}

export function SwitchRow({ label, checked, onChange }: { label: string; checked: boolean; onChange: (on: boolean) => void }) {
  return (
    <label className="settings-row switch-row">
      <span className="grow">{label}</span>
      <input type="checkbox" role="switch" checked={checked} onChange={(e) => onChange(e.target.checked)} />
    </label>
  );
}

export function Stepper(props: { value: number; shown?: number; unit: string; range: StepperRange; onChange: (value: number) => void }) {
  const down = stepDown(props.value, props.range);
  const up = stepUp(props.value, props.range);
  return (
    <span className="stepper">
      <button className="button small" aria-label="Less" disabled={down === null} onClick={() => down !== null && props.onChange(down)}>
        −
      </button>
      <span className="stepper-value">
        {props.shown ?? props.value} {props.unit}
      </span>
      <button className="button small" aria-label="More" disabled={up === null} onClick={() => up !== null && props.onChange(up)}>
        +
      </button>
    </span>
  );
}
