// The Data view of a table tab: pages of 100 rows with filters, sort and the total, cell edits
// saved as updates, deleting ticked rows, adding a row, CSV import and the export of every
// matching row.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from "react";
import { shellApi } from "../../api/app";
import {
  dbclientApi,
  type Cell,
  type DbConnection,
  type Filter,
  type FilterOp,
  type PageQuery,
  type PageResult,
  type SortItem,
  type Structure,
  type Table,
} from "../../api/dbclient";
import { ConfirmModal, ErrorBox, InfoBox } from "../../frame/dialogs";
import { Icon, Spinner } from "../../frame/icons";
import { Menu } from "../../frame/menu";
import { errorText, toast } from "../../ipc";
import { useNewestOnly } from "../../state/newest_only";
import { AddRowDialog } from "./AddRowDialog";
import { ApplyDialog, type ApplyRequest } from "./ApplyDialog";
import { CellText } from "./ResultView";
import {
  activeConditions,
  deleteOps,
  editBlock,
  exportRowsFileName,
  hasNextPage,
  nextSort,
  pageCount,
  plural,
  tableName,
  updateOps,
  type Edits,
} from "./rules";

const OPS: FilterOp[] = ["=", "!=", "<", ">", "LIKE", "IS NULL", "IS NOT NULL"];

interface Conditions {
  filters: Filter[];
  raw: string;
}

interface Editing {
  row: number;
  col: number;
  text: string;
}

export function TableData(props: {
  connection: DbConnection;
  table: Table;
  structure: Structure | null;
  structureError: string | null;
  structureRead: boolean;
}) {
  const { connection, table, structure } = props;
  const [showFilters, setShowFilters] = useState(false);
  const [draft, setDraft] = useState<Conditions>({ filters: [], raw: "" });
  const [applied, setApplied] = useState<Conditions>({ filters: [], raw: "" });
  const [order, setOrder] = useState<SortItem[]>([]);
  const [page, setPage] = useState(0);
  const [answer, setAnswer] = useState<PageResult | null>(null);
  const [total, setTotal] = useState<number | null>(null);
  const [loading, setLoading] = useState(false);
  const [edits, setEdits] = useState<Edits>(new Map());
  const [editing, setEditing] = useState<Editing | null>(null);
  const [ticked, setTicked] = useState<ReadonlySet<number>>(new Set());
  const [apply, setApply] = useState<ApplyRequest | null>(null);
  const [addRow, setAddRow] = useState(false);
  const [discard, setDiscard] = useState<(() => void) | null>(null);
  const [exporting, setExporting] = useState(false);
  const newest = useNewestOnly();
  const editsRef = useRef(edits);
  editsRef.current = edits;

  const query = (p: number, o: SortItem[], c: Conditions): PageQuery => ({
    table,
    structure,
    filters: c.filters.filter((f) => f.column !== ""),
    raw: c.raw.trim(),
    order: o,
    page: p,
  });

  const fetchPage = useCallback(
    (p: number, o: SortItem[], c: Conditions, count: boolean) => {
      const current = newest();
      setLoading(true);
      dbclientApi.page(connection.id, query(p, o, c), count).then(
        (reply) => {
          if (!current()) return;
          setAnswer(reply);
          if (count) setTotal(reply.total);
          setLoading(false);
          setEdits(new Map());
          setEditing(null);
          setTicked(new Set());
        },
        (reason) => {
          if (!current()) return;
          setAnswer({ sql: "", result: { sets: [], affected: null, messages: [], error: errorText(reason), duration: 0 }, total: null });
          setLoading(false);
        },
      );
    },
    // The query reads the table and structure of this render.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [connection.id, table, structure, newest],
  );

  // Every request asks first when edited cells would be lost.
  const request = (p: number, o: SortItem[], c: Conditions, count: boolean) => {
    const go = () => {
      setPage(p);
      setOrder(o);
      setApplied(c);
      fetchPage(p, o, c, count);
    };
    if (editsRef.current.size > 0) setDiscard(() => go);
    else go();
  };

  useEffect(() => {
    if (props.structureRead) fetchPage(0, [], { filters: [], raw: "" }, true);
    // The first page once the structure has been read (or failed to be).
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.structureRead]);

  const set = answer?.result.sets[0];
  const failed = answer?.result.error ?? null;
  const columns = set && set.columns.length > 0 ? set.columns : (structure?.columns.map((c) => c.name) ?? []);
  const rows: Cell[][] = failed !== null ? [] : (set?.rows ?? []);
  const conditions = activeConditions(applied.filters, applied.raw);
  const block = answer ? editBlock(table, structure, props.structureError, columns) : null;
  const editable = answer !== null && block === null;
  const canAdd = structure !== null && !table.isView;

  const commitEdit = () => {
    if (!editing) return;
    const original = rows[editing.row]?.[editing.col] ?? null;
    setEdits((all) => {
      const next = new Map(all);
      const row = new Map(next.get(editing.row) ?? []);
      if (editing.text === original) row.delete(editing.col);
      else row.set(editing.col, editing.text);
      if (row.size) next.set(editing.row, row);
      else next.delete(editing.row);
      return next;
    });
    setEditing(null);
  };

  const setNull = (r: number, c: number) => {
    setEdits((all) => {
      const next = new Map(all);
      const row = new Map(next.get(r) ?? []);
      if (rows[r][c] === null) row.delete(c);
      else row.set(c, null);
      if (row.size) next.set(r, row);
      else next.delete(r);
      return next;
    });
    setEditing(null);
  };

  const reloadCounted = () => fetchPage(page, order, applied, true);

  const confirmOps = (title: string, confirmLabel: string, danger: boolean, note: string | undefined, ops: Parameters<typeof dbclientApi.rowSql>[2]) =>
    dbclientApi.rowSql(connection.engine, table, ops).then(
      (statements) =>
        setApply({ title, note, statements, confirmLabel, danger, apply: () => dbclientApi.apply(connection.id, table.database, statements) }),
      (reason) => toast(errorText(reason), "error"),
    );

  const saveEdits = () => {
    if (!structure) return;
    void confirmOps("Save changes", "Apply", false, undefined, updateOps(columns, rows, edits, structure));
  };

  const deleteTicked = () => {
    if (!structure) return;
    const n = ticked.size;
    void confirmOps(`Delete ${plural(n, "row")}?`, "Delete", true, `The ${n === 1 ? "row is" : "rows are"} removed from ${tableName(table)}. This cannot be undone.`, deleteOps(columns, rows, ticked, structure));
  };

  const importCsv = async () => {
    if (!structure) return;
    const path = await shellApi
      .openFile({ title: "Choose a CSV file with a header row", filters: [{ name: "CSV", extensions: ["csv", "txt"] }] })
      .catch(() => null);
    if (!path) return;
    dbclientApi.csvPlan(connection.engine, table, structure, path).then(
      (plan) =>
        setApply({
          title: "Import CSV",
          note: plan.note,
          statements: plan.statements,
          confirmLabel: `Insert ${plural(plan.statements.length, "row")}`,
          apply: () => dbclientApi.apply(connection.id, table.database, plan.statements),
        }),
      (reason) => toast(`CSV import: ${errorText(reason)}`, "error"),
    );
  };

  const exportRows = async (sql: boolean) => {
    const path = await shellApi.saveFile({ title: "Export rows", defaultPath: exportRowsFileName(table, sql) }).catch(() => null);
    if (!path) return;
    setExporting(true);
    dbclientApi.exportRows(connection.id, query(0, order, applied), sql, path).then(
      (count) => {
        setExporting(false);
        toast(`Exported ${plural(count, "row")} of ${tableName(table)}`, "ok");
      },
      (reason) => {
        setExporting(false);
        toast(`Export failed: ${errorText(reason)}`, "error");
      },
    );
  };

  const sortOf = (column: string) => order.find(([c]) => c === column);

  return (
    <div className="dbc-data">
      <div className="row dbc-toolbar">
        <button className={`button${showFilters ? " primary" : ""}`} onClick={() => setShowFilters((s) => !s)}>
          <Icon name="search" /> Filter{conditions > 0 ? ` (${conditions})` : ""}
        </button>
        <button className="icon-button" title="Reload" aria-label="Reload" onClick={() => request(page, order, applied, true)}>
          {loading ? <Spinner /> : <Icon name="refresh" />}
        </button>
        {edits.size > 0 && (
          <button className="button primary" onClick={saveEdits}>
            Save changes
          </button>
        )}
        {editable && ticked.size > 0 && (
          <button className="button danger" onClick={deleteTicked}>
            <Icon name="trash" /> Delete {plural(ticked.size, "row")}
          </button>
        )}
        <span className="spacer" />
        {canAdd && (
          <button className="button" onClick={() => setAddRow(true)}>
            <Icon name="add" /> Add row
          </button>
        )}
        {canAdd && (
          <button className="button" onClick={() => void importCsv()}>
            <Icon name="import" /> Import CSV…
          </button>
        )}
        <Menu
          align="right"
          items={[
            { label: "Export rows as CSV…", onSelect: () => void exportRows(false) },
            { label: "Export rows as SQL INSERTs…", onSelect: () => void exportRows(true) },
          ]}
          button={(toggle) => (
            <button className="button" disabled={exporting} onClick={toggle}>
              <Icon name="download" /> Export
            </button>
          )}
        />
      </div>
      {showFilters && (
        <FilterBar
          columns={structure?.columns.map((c) => c.name) ?? columns}
          draft={draft}
          setDraft={setDraft}
          onApply={() => request(0, order, draft, true)}
          onClear={() => {
            const none = { filters: [], raw: "" };
            setDraft(none);
            request(0, order, none, true);
          }}
        />
      )}
      {exporting && (
        <InfoBox>
          <Spinner /> Fetching every matching row…
        </InfoBox>
      )}
      {block !== null && <InfoBox>{block}</InfoBox>}
      {failed !== null && <ErrorBox>{failed}</ErrorBox>}
      {answer === null ? (
        <p className="muted">
          <Spinner /> Reading rows…
        </p>
      ) : rows.length === 0 && failed === null ? (
        <div className="empty-state dbc-no-rows">
          <strong>No rows</strong>
          <p className="muted">{conditions > 0 ? "No row matches the current filter." : `${tableName(table)} is empty.`}</p>
        </div>
      ) : (
        <div className="dbc-grid-box">
          <table className="grid dbc-grid selectable">
            <thead>
              <tr>
                {editable && <th className="dbc-tick" />}
                {columns.map((c) => {
                  const sort = sortOf(c);
                  return (
                    <th key={c} className="sortable" onClick={() => request(0, nextSort(order, c), applied, false)}>
                      {c}
                      {sort && <Icon name={sort[1] ? "arrowUp" : "chevronDown"} size={11} />}
                    </th>
                  );
                })}
              </tr>
            </thead>
            <tbody>
              {rows.map((row, r) => (
                <tr key={r} className={ticked.has(r) ? "dbc-ticked" : undefined}>
                  {editable && (
                    <td className="dbc-tick">
                      <input
                        type="checkbox"
                        aria-label={`Select row ${r + 1}`}
                        checked={ticked.has(r)}
                        onChange={(e) =>
                          setTicked((all) => {
                            const next = new Set(all);
                            if (e.target.checked) next.add(r);
                            else next.delete(r);
                            return next;
                          })
                        }
                      />
                    </td>
                  )}
                  {row.map((cell, c) => {
                    const edited = edits.get(r)?.has(c) ?? false;
                    const value = edited ? edits.get(r)!.get(c)! : cell;
                    if (editing && editing.row === r && editing.col === c)
                      return (
                        <td key={c} className="dbc-editing">
                          <span className="row">
                            <input
                              className="input mono grow"
                              autoFocus
                              aria-label={`Edit ${columns[c]}`}
                              value={editing.text}
                              onChange={(e) => setEditing({ ...editing, text: e.target.value })}
                              onKeyDown={(e) => {
                                if (e.key === "Enter") commitEdit();
                                if (e.key === "Escape") {
                                  e.stopPropagation();
                                  setEditing(null);
                                }
                              }}
                            />
                            <button className="button small" onMouseDown={(e) => e.preventDefault()} onClick={() => setNull(r, c)}>
                              NULL
                            </button>
                          </span>
                        </td>
                      );
                    return (
                      <td
                        key={c}
                        className={edited ? "dbc-edited" : undefined}
                        onDoubleClick={() => editable && setEditing({ row: r, col: c, text: value ?? "" })}
                      >
                        <CellText value={value} />
                      </td>
                    );
                  })}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
      <div className="row dbc-pager">
        <span className="muted">
          {plural(rows.length, "row")}
          {total !== null && ` of ${total}`}
          {total !== null && ` · page ${page + 1} of ${pageCount(total)}`}
        </span>
        <span className="spacer" />
        <button className="button" disabled={page === 0} onClick={() => request(page - 1, order, applied, false)}>
          <Icon name="arrowLeft" /> Previous page
        </button>
        <button
          className="button"
          disabled={!hasNextPage(page, rows.length, total)}
          onClick={() => request(page + 1, order, applied, false)}
        >
          Next page <Icon name="arrowRight" />
        </button>
      </div>
      {apply && (
        <ApplyDialog
          request={apply}
          onClose={() => setApply(null)}
          onApplied={() => {
            setApply(null);
            toast("Changes applied", "ok");
            setEdits(new Map());
            reloadCounted();
          }}
        />
      )}
      {addRow && structure && (
        <AddRowDialog
          connection={connection}
          table={table}
          structure={structure}
          onClose={() => setAddRow(false)}
          onInserted={() => {
            setAddRow(false);
            toast("Row inserted", "ok");
            reloadCounted();
          }}
        />
      )}
      {discard && (
        <ConfirmModal
          title="Discard unsaved edits?"
          message="The cells you changed on this page have not been saved."
          confirmLabel="Discard"
          danger
          onConfirm={() => {
            setEdits(new Map());
            editsRef.current = new Map();
            discard();
          }}
          onClose={() => setDiscard(null)}
        />
      )}
    </div>
  );
}

function FilterBar(props: {
  columns: string[];
  draft: Conditions;
  setDraft: (c: Conditions) => void;
  onApply: () => void;
  onClear: () => void;
}) {
  const { draft, setDraft } = props;
  const setFilter = (i: number, change: Partial<Filter>) =>
    setDraft({ ...draft, filters: draft.filters.map((f, j) => (j === i ? { ...f, ...change } : f)) });
  const onKey = (e: KeyboardEvent) => e.key === "Enter" && props.onApply();
  return (
    <div className="dbc-filters">
      {draft.filters.map((f, i) => (
        <div key={i} className="row dbc-filter">
          <select className="select" aria-label="Column" value={f.column} onChange={(e) => setFilter(i, { column: e.target.value })}>
            {props.columns.map((c) => (
              <option key={c} value={c}>
                {c}
              </option>
            ))}
          </select>
          <select className="select" aria-label="Operator" value={f.op} onChange={(e) => setFilter(i, { op: e.target.value as FilterOp })}>
            {OPS.map((op) => (
              <option key={op} value={op}>
                {op}
              </option>
            ))}
          </select>
          {f.op !== "IS NULL" && f.op !== "IS NOT NULL" && (
            <input
              className="input mono grow"
              aria-label="Value"
              placeholder={f.op === "LIKE" ? "pattern, e.g. %text%" : "value"}
              value={f.value}
              onChange={(e) => setFilter(i, { value: e.target.value })}
              onKeyDown={onKey}
            />
          )}
          <button
            className="icon-button"
            title="Remove condition"
            aria-label="Remove condition"
            onClick={() => setDraft({ ...draft, filters: draft.filters.filter((_, j) => j !== i) })}
          >
            <Icon name="close" />
          </button>
        </div>
      ))}
      <input
        className="input mono"
        aria-label="Raw condition"
        placeholder="optional raw SQL condition, combined with AND"
        value={draft.raw}
        onChange={(e) => setDraft({ ...draft, raw: e.target.value })}
        onKeyDown={onKey}
      />
      <div className="row dbc-actions">
        <button
          className="button"
          disabled={props.columns.length === 0}
          onClick={() => setDraft({ ...draft, filters: [...draft.filters, { column: props.columns[0], op: "=", value: "" }] })}
        >
          <Icon name="add" /> Add condition
        </button>
        <span className="spacer" />
        <button className="button" onClick={props.onClear}>
          Clear
        </button>
        <button className="button primary" onClick={props.onApply}>
          Apply
        </button>
      </div>
    </div>
  );
}
