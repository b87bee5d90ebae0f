// A vector of N ints and an array of N ints, N from the first argument,
// then walked: the drawing shows a few cells of each, whatever N is.
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    std::vector<int> numbers(count, 1);
    int* array = new int[count]();
    int sum = 0;
    for (int i = 0; i < count; i++) {
        sum = sum + numbers[i] + array[i];
    }
    delete[] array;
    return sum == 0;
}
