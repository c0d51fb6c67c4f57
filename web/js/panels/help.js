// The "?" overlay: the controls (keys, or the touch controls on a touch screen), the
// rules that surprise new players, and a few lines on how the game works.

import { h } from '../ui/dom.js';
import { isTyping } from '../input/keys.js';
import { restartGuide } from './guide.js';
import { rules, cooldownOf, kiOf } from '../state/rules.js';
import { lastPaid } from './goals.js';

// Seconds as the help says them: "15 s", "1 min", "0,8 s".
const said = (s) => (s >= 60 && s % 60 === 0 ? `${s / 60} min` : `${String(s).replace('.', ',')} s`);

const touch = () => document.body.classList.contains('touch');
const paid = (action) => (lastPaid(action) ? ` Da última vez: ${lastPaid(action)}.` : '');

// Written each time the help opens, with the server's numbers and what was last paid.
const touchKeys = () => [
  ['controle à esquerda', 'andar'],
  ['toque / Alvo', 'escolher um alvo / a criatura mais próxima (Alvo de novo: a seguinte)'],
  ['Golpe', `segure para golpear a cada ${said(rules.attack_pause_ms / 1000)}; sem alvo, pega a criatura mais próxima ao alcance`],
  ['Especial / Ultimate', `especial (${kiOf('skill')} Ki, ${said(cooldownOf('skill'))}) / ultimate (${kiOf('ultimate')} Ki, ${said(cooldownOf('ultimate'))})`],
  ['botões abaixo do mapa', 'minerar, treinar, Ki, formas, modos, cubos'],
  ['?', 'esta ajuda'],
];

const keys = () => [
  ['WASD / setas', 'andar (no celular: o controle à esquerda)'],
  ['clique / R', 'escolher alvo / a criatura mais próxima (R de novo: a seguinte)'],
  ['1 ou espaço', `golpe; segurado, repete assim que a pausa de ${said(rules.attack_pause_ms / 1000)} permite; sem alvo, pega a criatura mais próxima ao alcance`],
  ['2 / 3', `especial (${kiOf('skill')} Ki, ${said(cooldownOf('skill'))}) / ultimate (${kiOf('ultimate')} Ki, ${said(cooldownOf('ultimate'))})`],
  ['F', 'resgatar o jogador escolhido (médico, na arena)'],
  ['M / T / C', 'minerar nos cristais / treinar / carregar Ki'],
  ['E / Q', 'subir uma forma / voltar à forma base'],
  ['?', 'esta ajuda'],
];

// What players do not expect, told before they wait for it.
const surprises = () => [
  ['HP', 'O HP não se recupera com o tempo nem descansando: só volta a 100 num nocaute.'],
  ['Nocaute', `Fora da arena, quem cai volta ao início com HP cheio, mas perde a forma e parte do Ki, e fica ${said(rules.spawn_protection)} protegido (ninguém o ataca). Na arena fica caído: um médico pode resgatá-lo.`],
  ['Treino', `Treinar paga moedas e sobe 1 nível da alma ativa, a cada ${said(cooldownOf('train'))}.${paid('train')}`],
  ['Mineração', `Na zona de Cristais (canto inferior esquerdo do mapa), minerar paga moedas e gemas a cada ${said(cooldownOf('mine'))}.${paid('mine')}`],
  ['Descanso', `Descansar tira você do jogo; depois de ${said(cooldownOf('claim_rest'))}, receba 1 moeda por minuto (até 4 h).${paid('claim_rest')}`],
  ['Chefe', 'O quadrado vermelho do minimapa é o domínio do chefe: ele e seus guardas batem forte, e o chefe sempre deixa uma alma Rara ou melhor.'],
];

const lines = () => [
  ['Almas', 'Cada alma é um herói com raridade, variante e nível. A alma ativa decide seu poder. Tire almas nos cubos, ganhe-as de criaturas e funda 2 iguais (3 para Lendária) para subir a raridade.'],
  ['Ki', `A energia dos ataques fortes e das formas. Carregue com C: +25 a cada ${said(cooldownOf('charge'))}, até 100.`],
  ['Formas', `Cada forma custa ${kiOf('transform')} Ki e pede nível: forma 1 no nível 5, forma 2 no 10, até a 10 no nível 50. Formas aumentam o dano contra criaturas.`],
  ['Arena', 'Quando aberta, a arena reúne só quem está nela, sem criaturas, e todos lutam no nível 30 pelo menos. Quem cai fica caído 30 s: um médico pode resgatá-lo; senão, volta ao início.'],
  ['Descansar', `Pode-se descansar uma vez a cada ${cooldownOf('rest') / 3600} h. Qualquer outra ação, ou andar, encerra o descanso sem pagar.`],
  ['Perigo', 'Um anel vermelho em volta da criatura é o alcance do golpe que vem: o disco enche até o impacto. Enquanto ele enche, uma linha mostra o caminho mais curto para fora e quantos metros faltam.'],
  ['Heróis', 'Cada herói tem sua cor e sua letra; a forma do corpo vem da classe e a borda, da raridade (cinza, verde, azul, roxo, laranja, vermelho). O anel no chão é a equipe: dourado é você, verde é a sua equipe.'],
];

function body(dialog) {
  return [
    h('div', { class: 'panel-head' }, h('h2', {}, 'Como jogar'),
      h('button', { type: 'button', class: 'ghost small', onclick: () => dialog.close() }, 'Fechar')),
    h('table', { class: 'keys' }, (touch() ? touchKeys() : keys()).map(([key, what]) => h('tr', {}, h('th', {}, touch() ? key : h('kbd', {}, key)), h('td', {}, what)))),
    h('h3', {}, 'Regras que surpreendem'),
    surprises().map(([title, text]) => h('p', { dataset: { rule: title } }, h('strong', {}, `${title}. `), text)),
    h('h3', {}, 'O jogo'),
    lines().map(([title, text]) => h('p', {}, h('strong', {}, `${title}. `), text)),
    h('div', { class: 'buttons' }, h('button', {
      type: 'button', id: 'guide-restart', onclick: () => { restartGuide(); dialog.close(); },
    }, 'Rever os primeiros passos'))];
}

export function mountHelp(openButton) {
  const dialog = h('dialog', { id: 'help', class: 'card help', 'aria-label': 'Ajuda' });
  document.body.append(dialog);
  const toggle = () => {
    if (dialog.open) { dialog.close(); return; }
    dialog.replaceChildren(...body(dialog).flat());
    dialog.showModal();
  };
  openButton.addEventListener('click', toggle);
  window.addEventListener('keydown', (ev) => {
    if (ev.key !== '?' || isTyping(ev) || document.getElementById('game').hidden) return;
    ev.preventDefault();
    toggle();
  });
  dialog.addEventListener('click', (ev) => { if (ev.target === dialog) dialog.close(); });
}
