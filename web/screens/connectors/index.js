import ConnectorsScreen from './ConnectorsScreen.jsx';

export default {
  paths: ['/connectors'],
  title: 'Connectors',
  sidebar: { label: 'Connectors', icon: 'Plug' },
  component: ConnectorsScreen,
};
