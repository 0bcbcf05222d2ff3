// End-to-end runner (being written).
int main() { return 0; }
