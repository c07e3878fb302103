// A small curve of the last samples, 0 to 100.
export function Sparkline({ values, label }: { values: number[]; label: string }) {
  const width = 120;
  const height = 28;
  if (values.length < 2) return <svg className="sparkline" width={width} height={height} aria-label={label} />;
  const step = width / (values.length - 1);
  const y = (v: number) => height - (Math.max(0, Math.min(100, v)) / 100) * (height - 2) - 1;
  const line = values.map((v, i) => `${(i * step).toFixed(1)},${y(v).toFixed(1)}`).join(" ");
  return (
    <svg className="sparkline" width={width} height={height} aria-label={label}>
      <polygon points={`0,${height} ${line} ${width},${height}`} className="sparkline-fill" />
      <polyline points={line} className="sparkline-line" />
    </svg>
  );
}
