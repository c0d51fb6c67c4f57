// Sound effects made in the page with WebAudio: short tones and noise bursts, no
// files. The mute switch is remembered by the browser.

const MUTE_KEY = 'vrd.mute';
let muted = localStorage.getItem(MUTE_KEY) === '1';
let audio = null;

// Each effect: tones of [wave, start Hz, end Hz, seconds, delay, gain], or a noise burst.
const EFFECTS = {
  hit: { tones: [['square', 330, 140, 0.08, 0, 0.12]], noise: [0.05, 0.15] },
  hurt: { tones: [['sawtooth', 180, 70, 0.18, 0, 0.16]], noise: [0.08, 0.12] },
  kill: { tones: [['triangle', 440, 440, 0.08, 0, 0.18], ['triangle', 660, 660, 0.08, 0.08, 0.18], ['triangle', 880, 880, 0.14, 0.16, 0.18]] },
  coin: { tones: [['sine', 988, 988, 0.07, 0, 0.14], ['sine', 1319, 1319, 0.16, 0.07, 0.14]] },
  knockout: { tones: [['sawtooth', 300, 60, 0.7, 0, 0.18]], noise: [0.3, 0.1] },
  heal: { tones: [['sine', 520, 780, 0.25, 0, 0.14]] },
  windup: { tones: [['triangle', 120, 200, 0.12, 0, 0.07]] },
  error: { tones: [['square', 160, 160, 0.06, 0, 0.06]] },
  reveal: { tones: [['triangle', 523, 523, 0.1, 0, 0.16], ['triangle', 659, 659, 0.1, 0.1, 0.16], ['triangle', 784, 784, 0.1, 0.2, 0.16], ['sine', 1047, 1047, 0.35, 0.3, 0.16]] },
  'reveal-rare': {
    tones: [['triangle', 523, 523, 0.09, 0, 0.16], ['triangle', 659, 659, 0.09, 0.09, 0.16], ['triangle', 784, 784, 0.09, 0.18, 0.16],
      ['triangle', 1047, 1047, 0.09, 0.27, 0.16], ['sine', 1319, 1568, 0.5, 0.36, 0.18], ['sine', 659, 784, 0.5, 0.36, 0.1]],
    noise: [0.25, 0.04],
  },
};

function context() {
  if (!audio) {
    const Ctx = window.AudioContext ?? window.webkitAudioContext;
    if (!Ctx) return null;
    audio = new Ctx();
  }
  if (audio.state === 'suspended') audio.resume().catch(() => {});
  return audio;
}

function tone(ctx, [wave, from, to, seconds, delay, gain]) {
  const start = ctx.currentTime + delay;
  const osc = ctx.createOscillator();
  const amp = ctx.createGain();
  osc.type = wave;
  osc.frequency.setValueAtTime(from, start);
  osc.frequency.exponentialRampToValueAtTime(to, start + seconds);
  amp.gain.setValueAtTime(gain, start);
  amp.gain.exponentialRampToValueAtTime(0.0001, start + seconds);
  osc.connect(amp).connect(ctx.destination);
  osc.start(start);
  osc.stop(start + seconds + 0.02);
}

function noise(ctx, [seconds, gain]) {
  const frames = Math.ceil(ctx.sampleRate * seconds);
  const buffer = ctx.createBuffer(1, frames, ctx.sampleRate);
  const data = buffer.getChannelData(0);
  for (let i = 0; i < frames; i++) data[i] = (Math.random() * 2 - 1) * (1 - i / frames);
  const src = ctx.createBufferSource();
  const amp = ctx.createGain();
  amp.gain.value = gain;
  src.buffer = buffer;
  src.connect(amp).connect(ctx.destination);
  src.start();
}

/** Plays an effect by name; silent while muted or before the page may play sound. */
export function play(name) {
  const effect = EFFECTS[name];
  if (muted || !effect || !navigator.userActivation?.hasBeenActive) return;
  try {
    const ctx = context();
    if (!ctx) return;
    for (const t of effect.tones ?? []) tone(ctx, t);
    if (effect.noise) noise(ctx, effect.noise);
  } catch { /* sound is a garnish: never let it break the game */ }
}

/** The sound switch of the top bar. */
export function mountMute(button) {
  const show = () => {
    button.textContent = muted ? 'Mudo' : 'Som';
    button.setAttribute('aria-pressed', String(muted));
    button.title = muted ? 'Som desligado: ligue aqui' : 'Som ligado: desligue aqui';
  };
  show();
  button.addEventListener('click', () => {
    muted = !muted;
    localStorage.setItem(MUTE_KEY, muted ? '1' : '0');
    show();
  });
}
