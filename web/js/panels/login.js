// The entry form: logs in, or creates the account when the name is new.

import { explainLogin } from './explain.js';

const $ = (id) => document.getElementById(id);

export function showLogin(message = '') {
  $('game').hidden = true;
  $('login').hidden = false;
  showError(message);
  $('login-password').value = '';
  $(($('login-name').value ? 'login-password' : 'login-name')).focus();
}

/** The server's text as sent, and under it what it means for this player. */
function showError(message, typed = {}) {
  $('login-error').textContent = message;
  $('login-explain').textContent = message ? explainLogin(message, typed) ?? '' : '';
}

async function showNews(manifest) {
  try {
    const config = await manifest();
    $('login-news').textContent = config?.news ?? '';
    $('login-version').textContent = config?.version ? `Versão ${config.version}` : '';
  } catch { /* the form works without the news */ }
}

/** Names are kept in lower case: say so as the player types one with capitals. */
function mountNameHint() {
  const input = $('login-name');
  const hint = $('login-name-hint');
  const usual = hint.textContent;
  input.addEventListener('input', () => {
    const name = input.value.trim();
    const lower = name.toLowerCase();
    hint.textContent = name && lower !== name ? `Você entra como “${lower}”: nomes ficam em minúsculas.` : usual;
    hint.classList.toggle('note', name !== lower);
  });
}

/**
 * `signIn(name, password, code)` asks the server and keeps the session it gives;
 * `manifest()` fetches the news; `onLoggedIn(reply)` enters the game.
 */
export function mountLogin({ signIn, manifest, onLoggedIn }) {
  showNews(manifest);
  mountNameHint();
  $('login-form').addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const button = $('login-submit');
    button.disabled = true;
    showError('');
    try {
      const reply = await signIn($('login-name').value.trim(), $('login-password').value, $('login-code').value.trim());
      $('login-password').value = '';
      onLoggedIn(reply);
    } catch (err) {
      showError(err.message, { name: $('login-name').value.trim(), code: $('login-code').value.trim() });
    } finally {
      button.disabled = false;
    }
  });
}
