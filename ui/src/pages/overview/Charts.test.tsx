import { afterEach, describe, expect, it } from "vitest";
import type { HistoryPoint } from "../../api/fleet";
import { render, type Rendered } from "../../state/render";
import { HistoryChart } from "./Charts";

let view: Rendered | undefined;
afterEach(() => view?.unmount());

const point = (t: number, cpu: number): HistoryPoint => ({ t, cpu, mem: 0, disk: 0, rx: 0, tx: 0, read: 0, write: 0 });

describe("history chart", () => {
  it("places each point at its time, so a pause in the readings keeps its length", async () => {
    // Two minute averages, nine minutes without readings, then three 10-second points.
    const points = [point(0, 50), point(60, 50), point(600, 100), point(610, 100), point(620, 100)];
    view = await render(<HistoryChart title="CPU" caption="" points={points} range={3600} percent series={[{ name: "CPU", key: "cpu", className: "series-a" }]} />);
    const xs = view.container.querySelector("polyline")!.getAttribute("points")!.split(" ").map((p) => Number(p.split(",")[0]));
    expect(xs).toEqual([0, 31, 309.7, 314.8, 320]);
  });
});
