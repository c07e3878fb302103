"""The Database Client's Redis view in the real window, for the page's window test and its screens
(tests/e2e/testhost_screens.py). Each step is checked on the test host with redis-cli, as an
administrator would look.

    seed_redis(env)                     # keys of every type in the test host's Redis (db0)
    redis_path(session, env, check)     # with the Redis view open: scan, open a key, edit a string
                                        # (its expiry kept), run a console command
    redis_screens(session, shoot)       # with the Redis view open: the keys, console and statistics

`check(what, condition, detail)` raises on a failed condition; `shoot(name)` writes one PNG.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quarn_webdriver import wait_until  # noqa: E402
from testhost_window import click_button, on_host, text_of  # noqa: E402

VIEW = "//div[contains(@class,'dbc-redis')]"


def seed_redis(env):
    on_host(env, """set -e
redis-cli FLUSHALL >/dev/null
redis-cli SET window:greeting "hello from the test host" EX 900 >/dev/null
redis-cli HSET user:1 name Ada mail ada@example.org plan pro >/dev/null
redis-cli HSET user:2 name Grace mail grace@example.org plan free >/dev/null
redis-cli RPUSH queue:mail job-1 job-2 job-3 >/dev/null
redis-cli SADD tags cache session queue >/dev/null
redis-cli ZADD leaderboard 310 ada 295 grace 120 linus >/dev/null
redis-cli SET counter 41 >/dev/null
redis-cli -n 1 SET other-db 1 >/dev/null
""")


def redis_cli(env, command):
    return on_host(env, f"redis-cli {command}").strip()


def view_text(session):
    return text_of(session, ".dbc-redis") or ""


def tab(session, name):
    session.click(f"//div[@aria-label='Redis views']/button[normalize-space()='{name}']")


def scan(session):
    tab(session, "Keys")
    click_button(session, "Scan", VIEW)


def open_key(session, name, shows, timeout=30):
    key = f"{VIEW}//button[contains(@class,'dbc-redis-key')][.//span[normalize-space()='{name}']]"
    session.wait_shown(key, timeout)
    session.click(key)
    wait_until(lambda: shows in (text_of(session, ".dbc-redis-panel") or ""), timeout, f"the value of {name}")


def console(session, line):
    tab(session, "Console")
    before = session.script("return document.querySelectorAll('.dbc-redis-entry').length")
    session.type("input[aria-label='Redis command']", line)
    click_button(session, "Run", VIEW)
    wait_until(lambda: session.script("return document.querySelectorAll('.dbc-redis-entry').length") > before, 60,
               f"the reply to {line}")
    return session.script("return [...document.querySelectorAll('.dbc-redis-entry')].pop().textContent")


def redis_path(session, env, check):
    session.wait_shown("select[aria-label='Redis database']", 60)
    wait_until(lambda: session.script(
        "return document.querySelector(\"select[aria-label='Redis database']\").options[0].textContent") == "db0 (7)",
        30, "the key count of db0")
    scan(session)
    open_key(session, "window:greeting", "expires in")
    area = "textarea[aria-label='String value']"
    check("the string shows", session.script(f"return document.querySelector(\"{area}\").value")
          == "hello from the test host")
    session.type(area, "edited in the window")
    click_button(session, "Save", "//div[contains(@class,'dbc-redis-string')]")
    wait_until(lambda: redis_cli(env, "GET window:greeting") == "edited in the window", 30, "the saved string")
    ttl = int(redis_cli(env, "TTL window:greeting"))
    check("the expiry is kept", 0 < ttl <= 900, ttl)
    entry = console(session, "INCR counter")
    check("the console answers", "INCR counter" in entry and "(integer) 42" in entry, entry)
    check("the command ran on the server", redis_cli(env, "GET counter") == "42")


def redis_screens(session, shoot):
    session.wait_shown("select[aria-label='Redis database']", 60)
    scan(session)
    open_key(session, "user:1", "ada@example.org")
    shoot("dbclient-redis-keys")
    console(session, "HGETALL user:2")
    console(session, "ZRANGE leaderboard 0 -1 WITHSCORES")
    console(session, "HGET counter field")
    shoot("dbclient-redis-console")
    tab(session, "Statistics")
    wait_until(lambda: "redis_version" in view_text(session), 30, "the statistics")
    shoot("dbclient-redis-statistics")
