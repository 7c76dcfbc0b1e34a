// The caller's terminal: 80x25 cells in the 16 colours of a PC, the
// session's bytes both ways over a WebSocket to /session. The line sends
// UTF-8 and xterm's sequences; keys go back as xterm sends them (Enter as
// CR, Backspace as DEL, Escape as ESC), and the line maps them for the
// program.
(function () {
  'use strict';

  const pcColours = {
    background: '#000000', foreground: '#aaaaaa', cursor: '#aaaaaa', cursorAccent: '#000000',
    black: '#000000', red: '#aa0000', green: '#00aa00', yellow: '#aa5500',
    blue: '#0000aa', magenta: '#aa00aa', cyan: '#00aaaa', white: '#aaaaaa',
    brightBlack: '#555555', brightRed: '#ff5555', brightGreen: '#55ff55', brightYellow: '#ffff55',
    brightBlue: '#5555ff', brightMagenta: '#ff55ff', brightCyan: '#55ffff', brightWhite: '#ffffff',
  };
  const status = document.getElementById('status');
  // What the page is doing, for the caller and for anyone driving the page:
  // 'connecting', 'open', 'ended'.
  const vault = { state: 'connecting', screen: () => [] };
  window.oakVault = vault;

  function say(text, ended) {
    status.textContent = text;
    status.classList.toggle('ended', !!ended);
  }

  function start() {
    const term = new Terminal({
      cols: 80, rows: 25, scrollback: 0,
      fontFamily: '"Vault Mono", monospace', fontSize: 16,
      theme: pcColours, cursorBlink: true, customGlyphs: true,
      drawBoldTextInBrightColors: true,
    });
    term.open(document.getElementById('terminal'));
    // The screen as text, one string per row.
    vault.screen = () => {
      const rows = [], buf = term.buffer.active;
      for (let y = 0; y < term.rows; y++) rows.push(buf.getLine(buf.viewportY + y).translateToString(true));
      return rows;
    };

    // The session goes only to the caller whose address carries the line's token.
    const token = new URLSearchParams(location.search).get('token') || '';
    const ws = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host +
                             '/session?token=' + encodeURIComponent(token));
    ws.binaryType = 'arraybuffer';
    const encoder = new TextEncoder();
    const send = (bytes) => { if (ws.readyState === WebSocket.OPEN) ws.send(bytes); };
    term.onData((text) => send(encoder.encode(text)));
    term.onBinary((text) => send(Uint8Array.from(text, (c) => c.charCodeAt(0))));

    ws.onopen = () => {
      vault.state = 'open';
      say('Connected. Type to play; the session ends when you leave the vault.');
      term.focus();
    };
    ws.onmessage = (ev) => term.write(new Uint8Array(ev.data));
    ws.onclose = () => {
      const wasOpen = vault.state === 'open';
      vault.state = 'ended';
      term.options.disableStdin = true;
      term.options.cursorBlink = false;
      say(wasOpen ? 'The session has ended. Thank you for calling.'
                  : 'No session: the line is busy, or the vault has closed.', true);
    };
  }

  // The terminal measures its cells when it opens: the font must be there first.
  document.fonts.load('16px "Vault Mono"').then(start, start);
})();
