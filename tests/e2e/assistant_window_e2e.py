"""The assistant dialog in the real window, as a user goes through it (run by
assistant_window_e2e_itest.sh):

1. a server with key login is added and connected; "Ask AI" in the top bar without a key shows
   the key notice; "Add API key" opens Settings at AI, and once a key is saved and Settings
   closes, the input is enabled;
2. a suggestion gets an answer with Markdown and two command cards; markup in the explanation
   shows as text;
3. "Run on server" asks first, then runs the command as a task of kind "ai" that completes;
4. the failing suggestion's task fails; its "Ask AI" sends at once with the "Task output" tag.
"""

import json
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
from quarn_webdriver import Session, wait_until  # noqa: E402

binary = sys.argv[1]
env = os.environ
stand_in = env["E2E_STAND_IN"]
KEY = "sk-ant-api03-window-test-5d4c3b2a"
DIALOG = "//*[contains(@class,'modal') and starts-with(@aria-label,'Ask AI')]"
SETTINGS = "//*[contains(@class,'modal') and @aria-label='Settings']"

answer = {
    "explanation": "The load comes from **one process**.\n\n- check `uptime`\n- then `top`\n\n"
                   "<img src=x onerror=window.__injected=1>",
    "commands": [
        {"command": "echo quarn-ai-ran", "purpose": "Say hello", "changesSystem": False},
        {"command": "echo failing-on-purpose; exit 3", "purpose": "Fail on purpose",
         "changesSystem": True},
    ],
}
with open(os.path.join(stand_in, "script"), "w") as f:
    json.dump({"status": 200, "json": {"content": [
        {"type": "thinking", "thinking": "short", "signature": "sig"},
        {"type": "text", "text": json.dumps(answer)}], "stop_reason": "end_turn"}}, f)


def requests():
    path = os.path.join(stand_in, "requests")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [json.loads(line) for line in f]


def add_server(session, name):
    form = "Add Server"
    session.click(".topbar button[aria-label='Add server']")
    session.wait_shown(f"//*[contains(@class,'modal') and @aria-label='{form}']")
    modal = f"//*[contains(@class,'modal') and @aria-label='{form}']"
    field = lambda label: f"{modal}//label[span[text()='{label}']]//input"  # noqa: E731
    session.type(field("Name"), name)
    session.type(f"({field('Host')})[1]", env["QUARN_TEST_SSH_HOST"])
    session.type(".modal input[aria-label=Port]", env["QUARN_TEST_SSH_PORT"])
    session.type(field("User"), env["QUARN_TEST_NOPASSWD_USER"])
    session.click(f"{modal}//div[@aria-label='Login with']/button[text()='Key']")
    session.type(field("Private key"), env["QUARN_TEST_KEY"])
    session.click(f"{modal}//button[text()='Add & Connect']")
    session.wait_gone(modal, 30)
    session.click("//button[contains(@class,'topbar-nav')][text()='Servers']")
    connected = f"//*[contains(@class,'server-card')][.//b[text()='{name}']]//button[text()='Connected']"
    session.wait_shown(connected, 60)
    session.click(connected)


def task_row(title):
    return f"//*[contains(@class,'task-row')][.//b[text()='{title}']]"


def run_suggestion(session, purpose, confirm_title):
    card = f"{DIALOG}//*[contains(@class,'ai-command')][.//span[text()='{purpose}']]"
    session.click(f"({card}//button[normalize-space()='Run on server'])[last()]")
    confirm = f"//*[contains(@class,'modal') and @aria-label='{confirm_title}']"
    session.wait_shown(confirm)
    session.click(f"{confirm}//button[text()='Run']")
    session.wait_gone(confirm)


session = Session(binary)
try:
    session.wait_for_page()
    add_server(session, "ai-loop")

    # 1. No key: the notice, then Settings at AI.
    session.click(".topbar button[aria-label='Ask AI']")
    session.wait_shown(f"{DIALOG}//*[contains(@class,'ai-key-notice')]", 20)
    assert session.shown(f"{DIALOG}//textarea[@placeholder='Add an API key first']")
    session.click(f"{DIALOG}//button[text()='Add API key']")
    session.wait_shown(f"{SETTINGS}//button[contains(@class,'nav-item') and contains(@class,'on')][normalize-space()='AI']")
    session.type(f"{SETTINGS}//input[@type='password']", KEY)
    session.click(f"{SETTINGS}//button[text()='Save']")
    session.wait_shown(f"{SETTINGS}//button[text()='Remove']")
    session.click(f"{SETTINGS}//button[text()='Done']")
    session.wait_gone(SETTINGS)
    session.wait_gone(f"{DIALOG}//*[contains(@class,'ai-key-notice')]", 20)
    session.wait_shown(f"{DIALOG}//textarea[starts-with(@placeholder,'Ask a question')]")

    # 2. A suggestion and its answer.
    session.click(f"{DIALOG}//button[text()='Why is this server slow?']")
    session.wait_shown(f"{DIALOG}//*[contains(@class,'ai-command')]", 30)
    sent = requests()
    assert len(sent) == 1 and json.loads(sent[0]["body"])["messages"][-1]["content"] == \
        "Why is this server slow?", sent
    assert session.shown(f"{DIALOG}//*[contains(@class,'ai-markdown')]//strong[text()='one process']")
    assert session.shown(f"{DIALOG}//*[contains(@class,'ai-markdown')]//li/code[text()='uptime']")
    assert session.script("return document.querySelector('.ai-markdown img') === null")
    assert session.script("return document.querySelector('.ai-markdown').textContent"
                          ".includes('<img src=x onerror=window.__injected=1>')")
    assert session.script("return window.__injected === undefined")
    assert session.script("return document.querySelectorAll('.ai-command').length") == 2
    session.screenshot(os.path.join(env.get("QUARN_BINARY_DIR", "/tmp"), "assistant_window_answer.png"))

    # 3. A read-only suggestion runs as a task after the confirmation.
    run_suggestion(session, "Say hello", "Run this command on ai-loop?")
    session.wait_shown(f"{task_row('Say hello')}//*[contains(@class,'status-completed')]", 60)
    kinds = session.script("return [...document.querySelectorAll('.task-row')].map(r => r.textContent)")
    assert any("ai-loop · ai · completed" in k for k in kinds), kinds

    # 4. The failing one fails; asking about it sends at once with its output.
    run_suggestion(session, "Fail on purpose", "Run a command that changes ai-loop?")
    failed = task_row("Fail on purpose")
    session.wait_shown(f"{failed}//button[@title='Ask AI why this failed']", 60)
    # The dialog covers the tasks panel: closed first, which ends its conversation.
    session.click(f"{DIALOG}//button[@aria-label='Close']")
    session.wait_gone(DIALOG)
    session.click(f"{failed}//button[@title='Ask AI why this failed']")
    session.wait_shown(f"{DIALOG}//*[contains(@class,'ai-user')]//*[contains(@class,'tag')][text()='Task output']", 30)
    wait_until(lambda: len(requests()) == 2, 30, "the failed task's question at the stand-in")
    question = json.loads(requests()[1]["body"])["messages"]
    assert len(question) == 1, question
    text = question[0]["content"]
    assert text.startswith("The task “Fail on purpose” failed (exit code 3). Why, and how do I fix it?"
                           "\n\nTask output:\n```\n"), text
    assert "failing-on-purpose" in text, text
    session.wait_shown(f"{DIALOG}//*[contains(@class,'ai-command')]", 30)
except BaseException:
    shot = os.path.join(os.environ.get("QUARN_BINARY_DIR", "/tmp"), "assistant_window_e2e_failure.png")
    session.screenshot(shot)
    print(f"the window at the failure: {shot}", file=sys.stderr)
    raise
finally:
    session.close()
print("assistant window end to end: ok")
