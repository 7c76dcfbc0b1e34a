// The caller's terminal: 80x25 cells in the 16 colours of a PC, the
// session's bytes both ways over a WebSocket to /session. The line sends
// UTF-8 and xterm's sequences; keys go back as xterm sends them (Enter as
// CR, Backspace as DEL, Escape as ESC), and the line maps them for the
// program. The terminal's font follows the window, so that all 80 columns
// and 25 rows always fit without scrolling, and the line below it says
// what is happening.
(function () {
  'use strict';

  const pcColours = {
    background: '#000000', foreground: '#aaaaaa', cursor: '#aaaaaa', cursorAccent: '#000000',
    black: '#000000', red: '#aa0000', green: '#00aa00', yellow: '#aa5500',
    blue: '#0000aa', magenta: '#aa00aa', cyan: '#00aaaa', white: '#aaaaaa',
    brightBlack: '#555555', brightRed: '#ff5555', brightGreen: '#55ff55', brightYellow: '#ffff55',
    brightBlue: '#5555ff', brightMagenta: '#ff55ff', brightCyan: '#55ffff', brightWhite: '#ffffff',
  };
  const kCols = 80, kRows = 25;
  // After a session: the program's own end, then a look for a new session
  // every two seconds for ten minutes.
  const kSettleMs = 1500, kLookMs = 2000, kLooks = 300;
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  const status = document.getElementById('status');
  const box = document.getElementById('terminal');
  // What the page is doing, for the caller and for anyone driving the page:
  // 'connecting', 'open', then 'busy' (another caller has the session),
  // 'closed' (nobody answers), 'ended' (the session is over) or 'lost'
  // (the connection broke off).
  const vault = { state: 'connecting', screen: () => [] };
  // The session goes only to the caller whose address carries the line's token.
  const token = new URLSearchParams(location.search).get('token') || '';
  window.oakVault = vault;
  status.textContent = 'Connecting to the vault…';   // the page's scripts are here

  function say(state, text) {
    vault.state = state;
    status.textContent = text;
    status.dataset.state = state;
  }

  // Whether the line's port answers a request for the page now.
  // Whether the line answers this page's address: a plain request for the
  // session with the page's token is refused with 426 (no upgrade) while
  // the line serves that token, 403 when it serves another caller's.
  // Resolves 'yes', 'other' or 'none' (nothing answers).
  async function lineAnswers() {
    try {
      const r = await fetch('/session?token=' + encodeURIComponent(token), { cache: 'no-store' });
      return r.status === 426 ? 'yes' : 'other';
    } catch {
      return 'none';
    }
  }

  // The largest font whose 80x25 cells fit the room the page leaves for
  // the terminal; the cells are measured at the size they are drawn.
  function fitFont(term) {
    const screen = box.querySelector('.xterm-screen');
    if (!screen) return;
    const frame = box.offsetWidth - box.clientWidth + 12;   // border and padding
    const others = document.querySelector('main').offsetHeight - box.offsetHeight;   // title, status line
    const roomW = window.innerWidth - frame - 8;
    const roomH = window.innerHeight - others - 4;
    for (let tries = 0; tries < 4; tries++) {
      const size = term.options.fontSize;
      const w = screen.offsetWidth, h = screen.offsetHeight;
      if (!w || !h) return;
      let next = Math.floor(size * Math.min(roomW / w, roomH / h));
      next = Math.max(4, Math.min(next, 64));
      if (next === size && w <= roomW && h <= roomH) return;
      if (next === size) next = size - 1;
      term.options.fontSize = next;
    }
  }

  function start() {
    const term = new Terminal({
      cols: kCols, rows: kRows, scrollback: 0,
      fontFamily: '"Vault Mono", monospace', fontSize: 16,
      theme: pcColours, cursorBlink: true, customGlyphs: true,
      drawBoldTextInBrightColors: true,
    });
    term.open(box);
    fitFont(term);
    let resizing = 0;
    window.addEventListener('resize', () => {
      cancelAnimationFrame(resizing);
      resizing = requestAnimationFrame(() => fitFont(term));
    });
    // The screen as text, one string per row.
    vault.screen = () => {
      const rows = [], buf = term.buffer.active;
      for (let y = 0; y < term.rows; y++) rows.push(buf.getLine(buf.viewportY + y).translateToString(true));
      return rows;
    };
    say('connecting', 'Connecting to the vault…');

    const ws = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host +
                             '/session?token=' + encodeURIComponent(token));
    ws.binaryType = 'arraybuffer';
    const encoder = new TextEncoder();
    const send = (bytes) => { if (ws.readyState === WebSocket.OPEN) ws.send(bytes); };
    term.onData((text) => send(encoder.encode(text)));
    term.onBinary((text) => send(Uint8Array.from(text, (c) => c.charCodeAt(0))));

    ws.onopen = () => {
      say('open', 'Connected. Type to play; the session ends when you leave the vault.');
      term.focus();
    };
    ws.onmessage = (ev) => term.write(new Uint8Array(ev.data));
    ws.onclose = async (ev) => {
      const wasOpen = vault.state === 'open';
      term.options.disableStdin = true;
      term.options.cursorBlink = false;
      if (!wasOpen) {
        // Refused: without the line's token the address is not the caller's;
        // with it, a line that still serves the page has its caller already.
        const answers = token ? await lineAnswers() : 'other';
        if (answers === 'yes') say('busy', 'The line is busy: another caller has the session. Try again later.');
        else if (answers === 'other') say('refused', 'This address is not the line\'s: open the whole address the line gave you.');
        else say('closed', 'The line is closed: no session is waiting here.');
        return;
      }
      if (ev.code !== 1000) {
        say('lost', 'The connection to the vault was lost. Reload to call again.');
        return;
      }
      say('ending', 'The session has ended.');
      // The program ends with its session; whatever answers a moment
      // later is a new one waiting for its caller. The page keeps looking
      // for one for a while, as a board may start the next at once or later.
      await pause(kSettleMs);
      for (let look = 0; ; look++) {
        if (await lineAnswers() === 'yes') {
          say('ended', 'The session has ended. Reload to call again.');
          return;
        }
        if (look === 0) say('ended', 'The session has ended. The line is closed.');
        if (look >= kLooks) return;
        await pause(kLookMs);
      }
    };
  }

  // The terminal measures its cells when it opens: the font must be there first.
  document.fonts.load('16px "Vault Mono"').then(start, start);
})();
