// A linked list of N nodes, N from the first argument, built on one line
// and then walked: each step of the walk draws every node.
#include <cstdlib>

struct Node {
    int value;
    Node* next;
};

int main(int argc, char** argv)
{
    int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    Node* head = nullptr;
    // clang-format off
    for (int i = 0; i < count; i++) head = new Node{i, head};
    // clang-format on
    int sum = 0;
    for (Node* at = head; at != nullptr; at = at->next) {
        sum = sum + at->value;
    }
    while (head != nullptr) {
        Node* next = head->next;
        delete head;
        head = next;
    }
    return sum == 0;
}
