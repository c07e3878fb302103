import { describe, expect, it } from "vitest";
import { languageOf } from "../../frame/editor_language";
import {
  answerConflicts,
  applyTransferEvent,
  copyLabel,
  downloadLabel,
  finishRow,
  localName,
  progressPercent,
  queueHead,
  rowOutcome,
  uploadLabel,
  type TransferRow,
} from "./transfer_rules";

describe("transfers", () => {
  it.each([
    ["/home/me/report.pdf", "report.pdf"],
    ["/home/me/photos/", "photos"],
    ["C:\\Users\\me\\notes.txt", "notes.txt"],
    ["/mixed\\dir//", "dir"],
    ["plain", "plain"],
  ])("the name of the local path %j is %j", (path, name) => expect(localName(path)).toBe(name));

  it("answers conflicts: cancel stops, replace keeps all, skip drops the clashing names", () => {
    const all = ["a", "b", "c"];
    expect(answerConflicts(all, ["b"], "cancel")).toEqual([]);
    expect(answerConflicts(all, ["b"], "replace")).toEqual(all);
    expect(answerConflicts(all, ["b"], "skip")).toEqual(["a", "c"]);
    expect(answerConflicts(all, all, "skip")).toEqual([]);
  });

  it("labels name one item or count several", () => {
    expect(uploadLabel(["/tmp/x/site/"])).toBe("Upload of site");
    expect(uploadLabel(["/a", "/b"])).toBe("Upload of 2 items");
    expect(downloadLabel(["app.log"])).toBe("Download of app.log");
    expect(downloadLabel(["a", "b", "c"])).toBe("Download of 3 items");
    expect(copyLabel(false, ["www"], "backup")).toBe("Copy of www to backup");
    expect(copyLabel(true, ["a", "b"], "backup")).toBe("Move of 2 items to backup");
  });

  it("a row follows its channel and ends by the answer", () => {
    const row: TransferRow = { id: "t", label: "x", total: 0, done: 0, status: "running" };
    expect(progressPercent(row)).toBe(0);
    const started = applyTransferEvent(row, { event: "started", data: { total: 400 } });
    const moving = applyTransferEvent(started, { event: "progress", data: { done: 100 } });
    expect([moving.total, moving.done, progressPercent(moving)]).toEqual([400, 100, 25]);
    expect(progressPercent({ ...moving, done: 900 })).toBe(100);
    expect(finishRow(moving, null).status).toBe("done");
    expect(finishRow(moving, "Cancelled").status).toBe("cancelled");
    expect(finishRow(moving, "Permission denied")).toMatchObject({ status: "failed", error: "Permission denied" });
    expect(queueHead([moving, finishRow(moving, "x"), finishRow(moving, null)])).toEqual({ running: 1, failed: 1 });
  });

  it("tells what a finished transfer left out", () => {
    const row: TransferRow = { id: "t", label: "Download of logs", total: 3, done: 3, status: "running" };
    expect(rowOutcome(finishRow(row, null))).toEqual({ text: "Done", title: "Download of logs" });
    const some = finishRow(row, null, { skipped: ["/srv/logs/pipe", "/srv/logs/sock"], skippedCount: 2 });
    expect(some.status).toBe("done");
    expect(rowOutcome(some).text).toBe("Done, 2 items skipped");
    expect(rowOutcome(some).title.split("\n").slice(1)).toEqual(["/srv/logs/pipe", "/srv/logs/sock"]);
    const many = finishRow(row, null, { skipped: ["/a"], skippedCount: 101 });
    expect(rowOutcome(many).text).toBe("Done, 101 items skipped");
    expect(rowOutcome(many).title.endsWith("/a\nand 100 more")).toBe(true);
    expect(rowOutcome(finishRow(row, null, { skipped: ["/one"], skippedCount: 1 })).text).toBe("Done, 1 item skipped");
    expect(rowOutcome(finishRow(row, "Permission denied")).text).toBe("Failed: Permission denied");
  });
});

describe("editor syntax by file name", () => {
  it.each([
    ["Dockerfile", "dockerfile"],
    ["dockerfile.prod", "dockerfile"],
    ["nginx.conf", "nginx"],
    ["my-nginx.txt", "nginx"],
    ["default-site.conf", "nginx"],
    ["app.conf", "nginx"],
    ["main.JSX", "javascript"],
    ["x.cjs", "javascript"],
    ["x.ts", "typescript"],
    ["x.tsx", "tsx"],
    ["package.json", "json"],
    ["compose.yml", "yaml"],
    ["x.py", "python"],
    ["README.md", "markdown"],
    ["x.htm", "html"],
    ["x.scss", "css"],
    ["x.sql", "sql"],
    ["x.php", "php"],
    ["icon.svg", "xml"],
    ["deploy.zsh", "shell"],
    ["Cargo.toml", "toml"],
    [".env", "properties"],
    ["my.cnf", "properties"],
    [".bashrc", "shell"],
    [".bash_profile", "shell"],
    ["bashrc", "text"],
    ["notes.txt", "text"],
    ["LICENSE", "text"],
  ])("%s is coloured as %s", (name, language) => expect(languageOf(name)).toBe(language));
});
