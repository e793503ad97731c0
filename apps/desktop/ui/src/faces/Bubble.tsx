import { litBars, tailText } from '../format';
import { followDictation } from '../hooks';
import type { DictationState } from '../state';

export function bubbleView(s: DictationState) {
  const visible = s.listening || s.transcribing || s.notice !== '';
  const label = s.notice !== '' ? 'Aviso' : s.transcribing ? 'Transcribiendo…' : 'Escuchando';
  const text =
    s.notice !== ''
      ? s.notice
      : s.provisional !== ''
        ? tailText(s.provisional, 110)
        : s.transcribing
          ? 'El texto aparece en un momento donde está el cursor'
          : 'Suelte las teclas para terminar';
  return { visible, label, text, lit: litBars(s.level) };
}

const HEIGHTS = [6, 9, 12, 15, 18];

export function BubbleView({ state }: { state: DictationState }) {
  const v = bubbleView(state);
  return (
    <div className="bubble" role="status" data-visible={v.visible ? 'true' : 'false'}>
      <span className="bubble-state">
        <span className="bubble-dot" data-live={state.listening ? 'true' : 'false'} aria-hidden="true" />
        {v.label}
      </span>
      <span className="meter" aria-hidden="true">
        {HEIGHTS.map((h, i) => (
          <span key={i} style={{ height: h }} data-lit={i < v.lit ? 'true' : 'false'} />
        ))}
      </span>
      <p className="bubble-text">{v.text}</p>
    </div>
  );
}

export function BubbleFace() {
  return <BubbleView state={followDictation()} />;
}
