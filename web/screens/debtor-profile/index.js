import DebtorProfileScreen from './DebtorProfileScreen.jsx';

export default {
  paths: ['/collections/:id'],
  title: null,
  sidebar: null,
  component: DebtorProfileScreen,
};
