// A working day in the window, as the soak test scripts it in the page's own world: bursts of
// use (sync, search and scroll the list, open plain and HTML mail, download an attachment, reply,
// preview a rule run, save the signature and the theme, open every settings tab) through the
// bridge and through the page's controls, with idle gaps between them. Every call through the
// bridge is checked against the answer that command owes: its own record, an error text of its
// own, never "undefined", never nothing.
//
// Expects window.kalvoSoakSetup before it runs: { account: the MailAccountInput to add (with its
// secret), subjects: { plain, html, attachment }, attachmentName, replyTo, waitLimitMs: the window
// tests' one bound of a wait, selfDrive: null or { seconds, gapSeconds } }.
(() => {
  "use strict";
  if (window.kalvoSoak) return;
  const setup = window.kalvoSoakSetup;
  // A wait ends as soon as what it waits for holds; the bound only says when to give up, so it is
  // the window tests' shared one, however busy the machine.
  const ANSWER_TIMEOUT_MS = setup.waitLimitMs;
  const UI_TIMEOUT_MS = setup.waitLimitMs;
  const counters = {
    calls: 0,
    good: 0,
    wrong: 0, // an answer that is not the command's own reply
    undefinedAnswers: 0, // of which the text or value "undefined"
    missing: 0, // no answer at all within the time limit
    commandErrors: 0, // an error text of the command's own where one may legitimately come
    uiSteps: 0,
    uiFailures: 0,
    noticeUndefined: 0, // the notice line showed "undefined"
    windowsText: 0, // a view named a Windows facility ("Windows", a Windows path, the Windows installer)
    englishErrors: 0, // a view showed a library's English error instead of the operation's own text
    pageRepliesUndefined: 0, // answers to the page's own calls that carried "undefined"
    bursts: 0,
    problems: [],
  };
  const note = (text) => {
    if (counters.problems.length < 40) counters.problems.push(text);
  };
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const waitFor = async (what, test, ms = UI_TIMEOUT_MS) => {
    const deadline = Date.now() + ms;
    for (;;) {
      const value = test();
      if (value) return value;
      if (Date.now() > deadline) throw new Error(`waited ${ms} ms for ${what}`);
      await sleep(100);
    }
  };
  const isUndefinedText = (value) => value === undefined || value === "undefined";

  // The page's own calls (the views') are seen where the page's half of the bridge hands their
  // answers over; an answer carrying "undefined" is the fault whatever the view makes of it.
  document.addEventListener("kalvo-bridge-reply", (event) => {
    try {
      const reply = JSON.parse(event.detail);
      if (isUndefinedText(reply.body)) counters.pageRepliesUndefined++;
    } catch {
      // not ours to judge
    }
  });

  // One call through the bridge. `check` answers null for the command's own reply, else what is
  // wrong with it; `mayFail` lets the command answer an error text of its own (a sync that finds
  // one already running), which is still checked for "undefined".
  async function call(name, args, check, { mayFail = false, expectError = null } = {}) {
    counters.calls++;
    let timer;
    const outcome = await Promise.race([
      window.kalvoBridge.invoke(name, args).then(
        (value) => ({ settled: "ok", value }),
        (error) => ({ settled: "error", error }),
      ),
      new Promise((resolve) => {
        timer = setTimeout(() => resolve({ settled: "none" }), ANSWER_TIMEOUT_MS);
      }),
    ]);
    clearTimeout(timer);
    const wrong = (text, undefinedAnswer) => {
      counters.wrong++;
      if (undefinedAnswer) counters.undefinedAnswers++;
      note(`${name}: ${text}`);
      return undefined;
    };
    if (outcome.settled === "none") {
      counters.missing++;
      note(`${name}: no answer within ${ANSWER_TIMEOUT_MS} ms`);
      return undefined;
    }
    if (outcome.settled === "error") {
      const error = outcome.error;
      const text = error instanceof Error ? `${error.name}: ${error.message}` : String(error);
      if (isUndefinedText(error) || text.includes("undefined"))
        return wrong(`answered ${JSON.stringify(text)}`, true);
      if (expectError !== null) {
        if (text !== expectError) return wrong(`error ${JSON.stringify(text)}`, false);
        counters.good++;
        return undefined;
      }
      if (mayFail && typeof error === "string" && error.trim() !== "") {
        counters.commandErrors++;
        note(`${name}: its own error ${JSON.stringify(error)}`);
        return undefined;
      }
      return wrong(`failed with ${JSON.stringify(text)}`, false);
    }
    if (expectError !== null) return wrong(`answered ${JSON.stringify(outcome.value)}`, false);
    if (outcome.value === undefined) return wrong("answered undefined", true);
    let problem;
    try {
      problem = check(outcome.value);
    } catch (error) {
      problem = `check threw ${error}`;
    }
    if (problem) return wrong(problem, JSON.stringify(outcome.value ?? null).includes("undefined"));
    counters.good++;
    return outcome.value;
  }

  const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);
  const configCheck = (value) =>
    isObject(value) && Array.isArray(value.accounts) && isObject(value.theme)
      ? null
      : `not a configuration: ${JSON.stringify(value).slice(0, 200)}`;

  let account = null; // the added account, from the configuration
  let messages = {}; // kind -> CachedMessage
  let ruleId = null;

  const findAccount = (config) => config.accounts.find((a) => a.email === setup.account.email);

  async function searchFor(query, limit = 100) {
    return call(
      "search_cached_messages",
      { request: { accountId: account.id, folder: "inbox", query, includeBody: false, limit } },
      (list) => {
        if (!Array.isArray(list)) return `not a list: ${JSON.stringify(list).slice(0, 200)}`;
        if (query && list.some((m) => !`${m.subject} ${m.fromAddr}`.includes(query) && !m.hasAttachments))
          return `a message not matching ${query}: ${list.map((m) => m.subject).join(", ")}`;
        return null;
      },
    );
  }

  // Adds the account (its secret goes to the keyring) at the schedule's shortest interval, with
  // one rule, and synchronises it once. Answers true when the page must load again to show it.
  async function prepare() {
    const start = await call("initialize_app", undefined, (v) =>
      isObject(v) && typeof v.databasePath === "string" ? configCheck(v.config) : "no start result",
    );
    if (!start) throw new Error("initialize_app failed");
    const existing = findAccount(start.config);
    if (existing) {
      account = existing;
      return false;
    }
    const intervals = await call("sync_interval_options", undefined, (v) =>
      Array.isArray(v) && v.length > 0 && v.every((o) => typeof o.seconds === "number")
        ? null
        : "no interval list",
    );
    const shortest = Math.min(...intervals.map((o) => o.seconds));
    const saved = await call(
      "upsert_mail_account",
      { input: { ...setup.account, syncIntervalSeconds: shortest } },
      (v) => configCheck(v) ?? (findAccount(v) ? null : "the account is not in the answer"),
    );
    if (!saved) throw new Error("upsert_mail_account failed");
    account = findAccount(saved);
    ruleId = "soak-rule";
    const rule = {
      id: ruleId,
      accountId: account.id,
      name: "Relatórios para o arquivo",
      enabled: true,
      order: 0,
      matchMode: "all",
      conditions: [{ field: "subject", operator: "contains", value: "Relatório" }],
      exceptions: [],
      actions: [{ id: "soak-action", order: 0, actionType: "markImportant" }],
      stopProcessing: false,
      processedCount: 0,
      revision: 0,
    };
    await call("save_mail_rules", { rules: [rule] }, (v) =>
      configCheck(v) ?? (v.rules.some((r) => r.id === ruleId) ? null : "the rule is not in the answer"),
    );
    await call("run_sync_once", { accountId: account.id }, (v) =>
      isObject(v) && v.accountId === account.id && typeof v.fetchedCount === "number"
        ? null
        : `not this account's sync: ${JSON.stringify(v).slice(0, 200)}`,
    );
    return true;
  }

  async function findMessages() {
    for (const [kind, subject] of Object.entries(setup.subjects)) {
      const found = await searchFor(subject);
      const message = found?.find((m) => m.subject === subject);
      if (message) messages[kind] = message;
      else note(`the ${kind} message "${subject}" is not in the cache`);
    }
  }

  // --- the page's controls ---------------------------------------------------------------------

  const byText = (selector, text) =>
    [...document.querySelectorAll(selector)].find((e) => e.textContent.trim() === text && !e.disabled);
  const noticeText = () => document.querySelector(".notice-text")?.textContent ?? "";

  // What a view itself says, without the mail it shows (the list and the reading pane hold what
  // senders wrote, in any language).
  const viewText = () => {
    const copy = document.body.cloneNode(true);
    for (const mail of copy.querySelectorAll(".message-list, .reader")) mail.remove();
    return copy.innerText ?? copy.textContent ?? "";
  };
  const WINDOWS_FACILITY = /Windows|[A-Z]:\\|%[A-Z]+%|Program Files|NSIS|perMachine/;
  // The sentences of libcurl, OpenSSL, SQLite, GLib and the system that must never reach a view:
  // the page shows the operation's own Portuguese text.
  const ENGLISH_ERROR =
    /\b(?:Could not|Couldn't|Cannot|[Ff]ailed to|[Ee]rror:|[Cc]onnection (?:refused|reset|timed out)|[Tt]imed out|[Tt]imeout was reached|[Nn]o such file|[Pp]ermission denied|[Uu]nable to|resolve host|[Nn]ot found|[Nn]etwork is unreachable|certificate verify failed)\b/;
  function checkViewText(step) {
    const text = viewText();
    const around = (match) => JSON.stringify(text.slice(Math.max(0, match.index - 60), match.index + 80));
    const windows = WINDOWS_FACILITY.exec(text);
    if (windows) {
      counters.windowsText++;
      note(`${step}: the view names a Windows facility: ${around(windows)}`);
    }
    const english = ENGLISH_ERROR.exec(text);
    if (english) {
      counters.englishErrors++;
      note(`${step}: the view shows an English error: ${around(english)}`);
    }
  }

  async function uiStep(name, body) {
    counters.uiSteps++;
    try {
      await body();
    } catch (error) {
      counters.uiFailures++;
      note(`${name}: ${error && error.message ? error.message : error}`);
    }
    if (noticeText().includes("undefined")) {
      counters.noticeUndefined++;
      note(`${name}: the notice line reads ${JSON.stringify(noticeText())}`);
    }
    checkViewText(name);
  }

  async function openView(name) {
    const menu = await waitFor("the menu button", () => byText("button", "Menu"));
    menu.click();
    const entry = await waitFor(`the menu entry ${name}`, () => byText("[role=menuitemradio]", name));
    entry.click();
  }

  function clearNotice() {
    document.querySelector(".notice-line button")?.click();
  }

  async function saveThrough(button, view) {
    clearNotice();
    await waitFor("the notice line to clear", () => noticeText() === "");
    (await waitFor(`the button ${button}`, () => byText("button", button))).click();
    const shown = await waitFor(`the notice after saving the ${view}`, () => noticeText());
    if (shown !== "Configuração salva.") throw new Error(`saving the ${view} showed ${JSON.stringify(shown)}`);
  }

  async function openMessageInList(subject) {
    const row = await waitFor(`the row of "${subject}"`, () =>
      [...document.querySelectorAll("[role=option].message-row")].find((r) => r.textContent.includes(subject)),
    );
    row.click();
    await waitFor(`the reading pane on "${subject}"`, () =>
      document.querySelector(".reader-subject")?.textContent === subject,
    );
  }

  async function typeSearch(text) {
    const box = await waitFor("the search box", () => document.querySelector("input.search-box"));
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(box, text);
    box.dispatchEvent(new Event("input", { bubbles: true }));
  }

  async function pageUse(n) {
    await uiStep("mail view", () => openView("E-mails"));
    await uiStep("scroll the list", async () => {
      const list = await waitFor("the message list", () => document.querySelector("[role=listbox]"));
      const row = (where) => document.querySelector(`[role=option].message-row[aria-posinset="${where}"]`);
      list.scrollTop = list.scrollHeight;
      await waitFor("the list's last row", () => row(list.querySelector("[role=option]")?.getAttribute("aria-setsize")));
      list.scrollTop = 0;
      await waitFor("the list's first row", () => row(1));
    });
    await uiStep("open the plain message", () => openMessageInList(setup.subjects.plain));
    await uiStep("open the HTML message", () => openMessageInList(setup.subjects.html));
    await uiStep("search the list", async () => {
      await typeSearch(setup.subjects.attachment);
      await waitFor("the list to show only the search's match", () => {
        const rows = [...document.querySelectorAll("[role=option].message-row")];
        return rows.length > 0 && rows.every((r) => r.textContent.includes(setup.subjects.attachment));
      });
      await typeSearch("");
      await waitFor("the whole list again", () =>
        [...document.querySelectorAll("[role=option].message-row")].some((r) =>
          r.textContent.includes(setup.subjects.plain),
        ),
      );
    });
    await uiStep("every settings tab", async () => {
      await openView("Configurações");
      const tabs = await waitFor("the settings tabs", () => {
        const found = [...document.querySelectorAll(".settings-tabs [role=tab]")];
        return found.length > 0 ? found : null;
      });
      for (const tab of tabs) {
        tab.click();
        await waitFor(`the tab ${tab.textContent.trim()}`, () => tab.getAttribute("aria-selected") === "true");
        checkViewText(`the tab ${tab.textContent.trim()}`);
      }
    });
    await uiStep("open and save the signature", async () => {
      await openView("Assinatura");
      await saveThrough("Salvar assinatura", "signature");
    });
    await uiStep("open and save the theme", async () => {
      await openView("Tema");
      await saveThrough("Salvar tema", "theme");
    });
    await uiStep("back to the mail", () => openView("E-mails"));
    return n;
  }

  // --- one burst -------------------------------------------------------------------------------

  async function burst(n) {
    if (!account) await prepare();
    if (n === 1) await waitFor("the shell to start", () => document.querySelector('[data-init="ready"]'));
    if (Object.keys(messages).length < 3) await findMessages();
    const id = account.id;
    const plain = messages.plain;
    const html = messages.html;
    const withAttachment = messages.attachment;

    // Many calls in flight at once, each to be answered with its own reply.
    const parallel = [];
    for (const [kind, subject] of Object.entries(setup.subjects))
      for (let i = 0; i < 5; ++i) parallel.push(searchFor(subject));
    parallel.push(
      call("search_cached_messages", {
        request: { accountId: id, folder: "inbox", query: `nada-${n}`, includeBody: false, limit: 10 },
      }, (v) => (Array.isArray(v) && v.length === 0 ? null : `not an empty list: ${JSON.stringify(v).slice(0, 200)}`)),
    );
    for (const message of [plain, html, withAttachment].filter(Boolean))
      parallel.push(
        call("refresh_message_content", { accountId: id, messageId: message.id }, (v) =>
          isObject(v) && v.id === message.id ? null : `not message ${message.id}: ${JSON.stringify(v).slice(0, 200)}`,
        ),
      );
    parallel.push(
      call("get_installer_status", undefined, (v) => (isObject(v) && typeof v.dataDir === "string" ? null : "no installer status")),
      call("google_oauth_environment_status", undefined, (v) =>
        isObject(v) && typeof v.scope === "string" ? null : "no OAuth status",
      ),
      call("sync_interval_options", undefined, (v) => (Array.isArray(v) && v.length > 0 ? null : "no interval list")),
      call("list_rule_folders", { accountId: id }, (v) => (Array.isArray(v) ? null : "no folder list")),
      call("export_mail_rules", { request: { accountIds: [id] } }, (v) =>
        isObject(v) && v.format === "kalvo-rules" ? null : `no rules export: ${JSON.stringify(v).slice(0, 200)}`,
      ),
      call(`soak_no_such_command_${n}`, {}, null, { expectError: `Command soak_no_such_command_${n} not found` }),
    );
    await Promise.all(parallel);

    await call(
      "run_sync_once",
      { accountId: id },
      (v) => (isObject(v) && v.accountId === id && typeof v.fetchedCount === "number" ? null : "not this account's sync"),
      { mayFail: true },
    );

    if (withAttachment) {
      await call("list_message_attachments", { messageId: withAttachment.id }, (v) =>
        Array.isArray(v) && v.length === 1 && v[0].fileName === setup.attachmentName
          ? null
          : `not the attachment list of ${withAttachment.id}: ${JSON.stringify(v).slice(0, 200)}`,
      );
      await call("download_message_attachments", { request: { accountId: id, messageId: withAttachment.id } }, (v) =>
        isObject(v) && Array.isArray(v.attachments) && v.attachments.some((a) => a.fileName === setup.attachmentName)
          ? null
          : `not the download of ${withAttachment.id}: ${JSON.stringify(v).slice(0, 200)}`,
      );
    }
    if (plain) {
      const subject = `Re: ${plain.subject} (${n})`;
      await call("send_smtp_message", {
        request: { accountId: id, to: setup.replyTo, cc: "", bcc: "", subject, body: `<p>Resposta ${n}</p>`, attachments: [] },
      }, (v) =>
        isObject(v) && typeof v.messageId === "string" && Array.isArray(v.recipients) && v.recipients.includes(setup.replyTo)
          ? null
          : `not this send's result: ${JSON.stringify(v).slice(0, 200)}`,
      );
    }
    await call("preview_rule_run", { request: { accountId: id, scope: "inbox", limit: 250 } }, (v) =>
      isObject(v) && typeof v.runId === "string" && typeof v.candidateCount === "number" ? null : "no rule run preview",
    );

    // The signature and the theme, saved through the bridge and read back from the answer.
    const start = await call("initialize_app", undefined, (v) => (isObject(v) ? configCheck(v.config) : "no start result"));
    if (start) {
      const config = start.config;
      const html = `<p>Ana — assinatura ${n}</p>`;
      const signature = {
        id: "soak-signature", accountId: id, name: "Assinatura", html, fontFamily: "Arial", color: "#202020",
        size: "14px", logoPath: "", logoWidth: "", logoHeight: "", logoOffsetX: "0", logoOffsetY: "0",
        bodyOffsetX: "0", bodyOffsetY: "0",
      };
      config.signatures = [...config.signatures.filter((s) => s.id !== signature.id), signature];
      const withSignature = await call("save_app_config", { config }, (v) =>
        configCheck(v) ?? (v.signatures.some((s) => s.html === html) ? null : "the signature is not in the answer"),
      );
      if (withSignature) {
        const colour = `#1${String(n % 100000).padStart(5, "0")}`;
        withSignature.theme.primaryColor = colour;
        await call("save_app_config", { config: withSignature }, (v) =>
          configCheck(v) ?? (v.theme.primaryColor === colour ? null : "the theme is not in the answer"),
        );
      }
    }

    await pageUse(n);
    counters.bursts++;
    return summary();
  }

  const summary = () => JSON.parse(JSON.stringify(counters));

  // For a driver that must not hold one call open for a whole burst: start a task, then ask
  // for its end in short waits. A task is "prepare" (answers whether the page must load again)
  // or "burst" with its number.
  let task = null;
  function start(name, n) {
    const body = name === "prepare" ? prepare() : burst(n);
    const current = { done: false, value: null };
    task = current;
    body.then(
      (value) => Object.assign(current, { done: true, value }),
      (error) => {
        note(`${name} stopped: ${error && error.message ? error.message : error}`);
        Object.assign(current, { done: true, value: null });
      },
    );
    return true;
  }
  async function waitForTask(ms) {
    const deadline = Date.now() + ms;
    while (task && !task.done && Date.now() < deadline) await sleep(100);
    return { done: !!task?.done, value: task?.value ?? null, summary: summary() };
  }

  window.kalvoSoak = Object.freeze({ prepare, burst, summary, start, waitForTask });

  // Driving itself: prepare (and load again to show the new account), then bursts and idle gaps
  // until the time is up, reporting through the page's title.
  if (setup.selfDrive) {
    const report = (state) => {
      document.title = `kalvo-soak ${state} ${JSON.stringify(summary())}`;
    };
    const run = async () => {
      if (await prepare()) {
        location.reload();
        return;
      }
      await waitFor("the shell to start", () => document.querySelector('[data-init="ready"]'));
      const end = Date.now() + setup.selfDrive.seconds * 1000;
      let n = 0;
      do {
        await burst(++n);
        report("running");
        if (Date.now() + setup.selfDrive.gapSeconds * 1000 >= end) break;
        await sleep(setup.selfDrive.gapSeconds * 1000);
      } while (Date.now() < end);
      report("done");
    };
    run().catch((error) => {
      note(`the run stopped: ${error && error.message ? error.message : error}`);
      report("done");
    });
  }
})();
