// Plain SVG curves: the small live sparklines and the history charts.
import type { HistoryPoint } from "../../api/fleet";
import { formatSize } from "../../state/server_facts";
import { curvePoints, timedCurvePoints, timeLabel } from "./overview_view";

export function Curve({ values, width = 100, height = 34, label }: { values: number[]; width?: number; height?: number; label: string }) {
  const line = curvePoints(values, width, height, 100);
  return (
    <svg className="curve" width={width} height={height} viewBox={`0 0 ${width} ${height}`} preserveAspectRatio="none" aria-label={label}>
      {line && <polygon points={`0,${height} ${line} ${width},${height}`} className="curve-fill" />}
      {line && <polyline points={line} className="curve-line" />}
    </svg>
  );
}

interface Series {
  name: string;
  key: keyof HistoryPoint;
  className: string;
}

const chartWidth = 320;
const chartHeight = 90;

export function HistoryChart(props: { title: string; caption: string; points: HistoryPoint[]; series: Series[]; percent?: boolean; range: number }) {
  const { points, series, percent, range } = props;
  const max = percent ? 100 : Math.max(1, ...points.flatMap((p) => series.map((s) => p[s.key])));
  return (
    <div className="history-chart">
      <div className="history-chart-head">
        <b>{props.title}</b>
        <span className="muted small">{points.length >= 2 ? props.caption : ""}</span>
      </div>
      {points.length < 2 ? (
        <div className="history-empty muted small">Not enough data yet</div>
      ) : (
        <>
          <svg className="chart" viewBox={`0 0 ${chartWidth} ${chartHeight}`} preserveAspectRatio="none" aria-label={props.title}>
            {series.map((s) => (
              <polyline
                key={s.name}
                className={`chart-line ${s.className}`}
                points={timedCurvePoints(
                  points.map((p) => p.t),
                  points.map((p) => p[s.key]),
                  chartWidth,
                  chartHeight,
                  max,
                )}
              />
            ))}
          </svg>
          <div className="chart-axis muted small">
            <span>{timeLabel(points[0].t, range)}</span>
            {!percent && <span>max {formatSize(max)}/s</span>}
            <span>{timeLabel(points[points.length - 1].t, range)}</span>
          </div>
          {series.length > 1 && (
            <div className="chart-legend small">
              {series.map((s) => (
                <span key={s.name}>
                  <i className={`legend-dot ${s.className}`} />
                  {s.name}
                </span>
              ))}
            </div>
          )}
        </>
      )}
    </div>
  );
}
