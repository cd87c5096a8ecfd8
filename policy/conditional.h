/* The conditional rules of a binary policy in force at given boolean
 * states. libsepol's conditional.h cannot be included from C++ (a member
 * is named "bool"), so this part of the library is written in C. */
#ifndef QUORLIN_POLICY_CONDITIONAL_H
#define QUORLIN_POLICY_CONDITIONAL_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct policydb;
struct avtab_node;

/* Calls fn(node, arg) for every entry of db's conditional table
 * (te_cond_avtab) that is in force when boolean value v has the state
 * states[v - 1] (0 or 1; count states in all): the entries of the true list
 * of each conditional whose expression holds, of the false list of each
 * other one. A conditional whose expression cannot be evaluated (a boolean
 * beyond count, a malformed expression) gives nothing, as in the kernel.
 * Returns the number of conditionals that could not be evaluated. */
size_t quorlin_cond_in_force(const struct policydb* db, const unsigned char* states, size_t count,
                             void (*fn)(const struct avtab_node* node, void* arg), void* arg);

/* The number of conditionals of db. */
size_t quorlin_cond_count(const struct policydb* db);

#ifdef __cplusplus
}
#endif

#endif
