// The wiring of the page: what each room hands on and where it goes. The network
// (net/) talks to the server, the state (state/) holds what it said, input (input/)
// turns keys and touches into intents, drawing (draw/) paints the map, and the panels
// (panels/) show the rest; main connects the intents and hooks of one room to the
// functions of another, and starts the feed of snapshots once the player is in.
// web/README.md says which room may import which.

import { api, session } from './net/api.js';
import { perform, connectActions } from './net/actions.js';
import { startFeed, STREAM_GAP_MS } from './net/feed.js';
import { loadRules } from './net/sheet.js';
import { store, subscribe, applyLogin, applySnapshot } from './state/store.js';
import { emit } from './state/events.js';
import { movement } from './input/movement.js';
import { connectIntents } from './input/intents.js';
import { mountTargeting } from './input/targeting.js';
import { mountTouch } from './input/touch.js';
import { MapView } from './draw/render.js';
import { setPushedGap } from './draw/timeline.js';
import { mountActions } from './panels/actionbar.js';
import { renderHud } from './panels/hud.js';
import { renderNearby } from './panels/nearby.js';
import { renderSouls } from './panels/souls.js';
import { renderTeams } from './panels/teams.js';
import { renderTrades } from './panels/trades.js';
import { mountTrial, trialAllowed } from './panels/trial.js';
import { mountLogin, showLogin } from './panels/login.js';
import { mountHelp } from './panels/help.js';
import { hideKnockout } from './panels/banner.js';
import { mountGuide, guidePointer } from './panels/guide.js';
import { mountReveal } from './panels/reveal.js';
import { mountNotices } from './panels/notices.js';
import { mountGoals } from './panels/goals.js';
import { reportAction } from './panels/feedback.js';
import { explainRefusal } from './panels/explain.js';
import { connection } from './ui/connection.js';
import { mountMute, play } from './ui/sound.js';
import { toast, toastError, notice } from './ui/toast.js';
import { setText } from './ui/dom.js';

const $ = (id) => document.getElementById(id);

let feed = null;

function enterGame() {
  $('login').hidden = true;
  $('game').hidden = false;
  feed?.stop();
  feed = startFeed({
    mark: () => movement.mark(),
    apply: (snapshot, mark, source) => {
      setPushedGap(source === 'stream' ? STREAM_GAP_MS : 0);
      applySnapshot(snapshot);
      movement.reconcile(snapshot.player, mark);
    },
    lost: () => connection.lost(),
    back: () => connection.back(),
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

// What the server answers to an action, and what the player asks for, reach the page
// and the server through these.
function connectRooms() {
  connectActions({
    accepted: (action, fields, before, after) => {
      movement.reconcile(after);
      reportAction(action, fields, before, after);
      emit('action', { action, fields, before, after });
    },
    refused: (action, fields, err) => {
      toastError(err, explainRefusal(action, fields, err.message));
      play('error');
    },
  });
  connectIntents({
    act: perform,
    move: (target) => api.action('move', target),
    moveRefused: (err) => toastError(err),
    notice,
    say: toast,
  });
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

function mountPage() {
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
  new MapView($('map'), movement, { pointer: guidePointer, onWindup: () => play('windup') });

  let queued = false;
  subscribe(() => {
    if (queued) return;
    queued = true;
    requestAnimationFrame(() => { queued = false; renderAll(); });
  });
  setInterval(renderAll, 500);
}

function mountSession() {
  session.onExpired((message) => leaveGame(message));
  mountLogin({
    signIn: async (name, password, code) => {
      const reply = await api.login(name, password, code);
      session.set(reply.token);
      return reply;
    },
    manifest: () => api.manifest(),
    onLoggedIn: (reply) => {
      applyLogin(reply);
      movement.reset(reply.player);
      enterGame();
    },
  });
  $('logout').addEventListener('click', async () => {
    await perform('logout');
    session.set('');
    leaveGame('');
  });
}

// A session kept from before (a reload) goes straight back into the game.
function resume() {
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
  connectRooms();
  mountPage();
  mountSession();
  resume();
});
