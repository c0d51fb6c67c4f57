// Wiring: login, the snapshots (pushed, or polled as a fallback), the map, the panels
// and the shortcuts.

import { api, session } from './api.js';
import { store, subscribe, applyLogin, applySnapshot } from './store.js';
import { movement } from './movement.js';
import { MapView } from './render.js';
import { mountActions, perform } from './actions.js';
import { renderHud } from './hud.js';
import { renderNearby } from './nearby.js';
import { renderSouls } from './souls.js';
import { renderTeams } from './teams.js';
import { renderTrades } from './trades.js';
import { mountTrial, trialAllowed } from './trial.js';
import { mountLogin, showLogin } from './login.js';
import { connection } from './connection.js';
import { startFeed } from './stream.js';
import { mountTargeting } from './targeting.js';
import { mountTouch } from './touch.js';
import { mountHelp } from './help.js';
import { mountMute } from './sound.js';
import { hideKnockout } from './banner.js';
import { setText } from './dom.js';
import { mountGuide } from './guide.js';
import { mountReveal } from './reveal.js';
import { loadRules } from './rules.js';
import { mountNotices } from './notices.js';
import { mountGoals } from './goals.js';
import './feedback.js';

const $ = (id) => document.getElementById(id);

let feed = null;

function enterGame() {
  $('login').hidden = true;
  $('game').hidden = false;
  feed?.stop();
  feed = startFeed({
    mark: () => movement.mark(),
    apply: (snapshot, mark) => {
      applySnapshot(snapshot);
      movement.reconcile(snapshot.player, mark);
    },
  });
  // For measuring tools: where the snapshots come from now.
  window.vrdFeed = feed;
}

function leaveGame(message) {
  feed?.stop();
  feed = null;
  connection.back();
  hideKnockout();
  movement.reset(null);
  showLogin(message);
}

const PANELS = {
  nearby: renderNearby, souls: renderSouls, team: renderTeams, trades: renderTrades, trial: () => {},
};

function renderAll() {
  if ($('game').hidden || !store.player) return;
  setText($('hud-name'), store.player.name);
  setText($('news'), store.config?.news ?? '');
  if ($('tab-trial').hidden === trialAllowed()) $('tab-trial').hidden = !trialAllowed();
  renderHud($('hud'));
  for (const [name, render] of Object.entries(PANELS)) {
    const panel = $(`panel-${name}`);
    if (!panel.hidden) render(panel);
  }
}

function mountTabs() {
  const tabs = [...document.querySelectorAll('[role=tab]')];
  for (const tab of tabs) {
    tab.addEventListener('click', () => {
      for (const t of tabs) {
        const on = t === tab;
        t.setAttribute('aria-selected', String(on));
        $(`panel-${t.dataset.tab}`).hidden = !on;
      }
      renderAll();
    });
  }
}

function start() {
  mountTabs();
  mountActions($('actions'));
  mountTargeting();
  mountTouch($('touch'));
  mountHelp($('help-open'));
  mountMute($('mute'));
  mountTrial($('panel-trial'));
  mountGuide();
  mountReveal();
  mountNotices();
  mountGoals();
  movement.start();
  new MapView($('map'), movement);

  let queued = false;
  subscribe(() => {
    if (queued) return;
    queued = true;
    requestAnimationFrame(() => { queued = false; renderAll(); });
  });
  setInterval(renderAll, 500);

  session.onExpired((message) => leaveGame(message));
  mountLogin((reply) => {
    applyLogin(reply);
    movement.reset(reply.player);
    enterGame();
  });
  $('logout').addEventListener('click', async () => {
    await perform('logout');
    session.set('');
    leaveGame('');
  });

  if (!session.token) {
    showLogin();
    return;
  }
  api.state().then((snapshot) => {
    applySnapshot(snapshot);
    movement.reset(snapshot.player);
    enterGame();
  }).catch((err) => {
    // A refused session has already brought the form back with the server's text.
    if (err.status !== 401) showLogin(err.message);
  });
}

// The server's numbers come first: the help, the buttons' countdowns and the first
// frame of the map all read them.
loadRules(() => connection.lost()).then(() => {
  connection.back();
  start();
});
