import CollectionsScreen from './CollectionsScreen.jsx';

export default {
  paths: ['/collections'],
  title: 'Collections',
  sidebar: { label: 'Collections', icon: 'Users' },
  component: CollectionsScreen,
};
