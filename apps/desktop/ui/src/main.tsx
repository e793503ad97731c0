import { createRoot } from 'react-dom/client';
import '@fontsource/ibm-plex-sans/400.css';
import '@fontsource/ibm-plex-sans/600.css';
import './fonts-mono.css';
import './styles.css';
import { windowLabel } from './bridge';
import { chooseFace } from './face';
import { BubbleFace } from './faces/Bubble';
import { ReviewFace } from './faces/Review';
import { MainFace } from './sections/Shell';

const face = chooseFace(windowLabel(), document.documentElement);
const root = document.getElementById('root');
if (root) {
  createRoot(root).render(face === 'bubble' ? <BubbleFace /> : face === 'review' ? <ReviewFace /> : <MainFace />);
}
